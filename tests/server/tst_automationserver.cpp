#include "boardprocess.h"
#include "errortable.h"
#include "journalfields.h"
#include "journalstore.h"
#include "listingfields.h"
#include "postgresserver.h"
#include "remotepostjob.h"
#include "serverfixture.h"
#include "testcertificates.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

const QString PostJobInterface = QStringLiteral("OrvexKelPostJob._PostJob");
const QString EarlierInterface = QStringLiteral("OrvexKelPostJob.PostJob___v0");
const QString DispatchInterface = QStringLiteral("OrvexKelPostJob.IDispatch");
const QString UnknownInterface = QStringLiteral("OrvexKelPostJob.IUnknown");

constexpr int FieldId = 0x60030002;
constexpr int ActionId = 0x60030003;
constexpr int WriteLogId = 0x60030005;

QString errorName(const QDBusMessage &reply) {
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
}

QVariant variantArg(const QVariant &value) {
    return QVariant::fromValue(QDBusVariant(value));
}

// ("tag", <value>) as the type library defines it for AnyOther.
QVariant tagged(const QString &tag, const QVariant &value) {
    QDBusArgument structure;
    structure.beginStructure();
    structure << tag << QDBusVariant(value);
    structure.endStructure();
    return QVariant::fromValue(structure);
}

// How a call that was under way ended, as seen from the thread that waits for it.
struct CallOutcome {
    std::atomic<bool> done = false;
    QString errorName;      // of a raw bus call
    qint32 errorNumber = 0; // of RemotePostJob
};

const QString ListingInterface = QStringLiteral("OrvexKelPostJob.Listing");

// PostToBoard sent without waiting for its reply, as a client that keeps several listings in flight does.
QDBusPendingCall postToBoard(const QString &path, const QString &board, const QString &jobCode,
                             const QString &fault = QString()) {
    Orvex::registerListingFieldsType();
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1StringView(ServerFixture::ServiceName), path,
                                                          ListingInterface, QStringLiteral("PostToBoard"));
    const Orvex::ListingFields fields{{QStringLiteral("JobCode"), jobCode},
                                      {QStringLiteral("BoardFault"), fault}};
    message.setArguments({board, QStringLiteral("Add"), QVariant::fromValue(fields)});
    return QDBusConnection::sessionBus().asyncCall(message, 120000);
}

// Action of an object's fields so far, answered later.
QDBusPendingCall actionCall(const QString &path) {
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1StringView(ServerFixture::ServiceName), path,
                                                          PostJobInterface, QStringLiteral("Action"));
    message.setArguments({QStringLiteral("Add")});
    return QDBusConnection::sessionBus().asyncCall(message, 120000);
}

// One listing by PostWithOutcome, waiting for its reply.
QDBusMessage postWithOutcome(const QString &path, const QString &jobCode) {
    Orvex::registerListingFieldsType();
    const Orvex::ListingFields fields{{QStringLiteral("JobCode"), jobCode}};
    return ServerFixture::call(path, ListingInterface, QStringLiteral("PostWithOutcome"),
                               {QStringLiteral("Add"), QVariant::fromValue(fields)});
}

// The job codes a board received, each as often as it came.
QStringList jobCodesAt(const BoardProcess &board) {
    QStringList codes;
    for (const QJsonObject &posting : board.postings()) {
        for (const auto &[name, value] : BoardProcess::fieldsOf(posting)) {
            if (name == u"JobCode")
                codes.append(value);
        }
    }
    return codes;
}

// The log with every entry time replaced by "T", so records compare whole.
// Whether the process pid has mapped a library whose file name starts with prefix.
bool hasMapped(uint pid, const QString &prefix) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return QString::fromLocal8Bit(maps.readAll()).contains(u'/' + prefix);
}

QString withoutEntryTimes(const QByteArray &log) {
    static const QRegularExpression entryTime(
        QStringLiteral("^\"\\d+/\\d+/\\d{4}( \\d+:\\d\\d:\\d\\d [AP]M)?\""),
        QRegularExpression::MultilineOption);
    return QString::fromUtf8(log).replace(entryTime, QStringLiteral("T"));
}

QStringList gdbusCall(const QString &path, const QString &method, const QStringList &arguments,
                      int *exitCode) {
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                            QLatin1StringView(ServerFixture::ServiceName), QStringLiteral("--object-path"),
                            path, QStringLiteral("--method"), method} +
                    arguments);
    if (!gdbus.waitForFinished(60000))
        return {};
    *exitCode = gdbus.exitCode();
    return {QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(gdbus.readAllStandardError()).trimmed()};
}

} // namespace

class TestAutomationServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsOnFirstCreationAndReleaseEndsEveryObject();
    void callsByNameWithGdbus_data();
    void callsByNameWithGdbus();
    void dropsTheRecordOfAnAnyOtherWithoutMeaning_data();
    void dropsTheRecordOfAnAnyOtherWithoutMeaning();
    void invokesByDispatchId_data();
    void invokesByDispatchId();
    void looksUpDispatchIds_data();
    void looksUpDispatchIds();
    void answersQueryInterface_data();
    void answersQueryInterface();
    void earlierInterfaceBehavesIdentically();
    void readsDebugModeAtCreation_data();
    void readsDebugModeAtCreation();
    void readsImportUrlAtCreation_data();
    void readsImportUrlAtCreation();
    void readsTheCaFileOncePerServer();
    void readsTransportSettingsAtCreation_data();
    void readsTransportSettingsAtCreation();
    void keepsFilesInUserFoldersWithoutProgramFolder();
    void keepsFilesOutOfAProgramFolderNotTheUsersAlone_data();
    void keepsFilesOutOfAProgramFolderNotTheUsersAlone();
    void servesCallsDuringBlockingActionInArrivalOrder();
    void endingLetsTheExchangeFinishAndAnswersWaitingCallsEnded_data();
    void endingLetsTheExchangeFinishAndAnswersWaitingCallsEnded();
    void postsAWholeListingInOneCall();
    void postWithOutcomeSaysWhyAndTheJournalAgrees_data();
    void postWithOutcomeSaysWhyAndTheJournalAgrees();
    void survivesBadCalls_data();
    void survivesBadCalls();
    void callsAfterTheServerEndedAreAnswered_data();
    void callsAfterTheServerEndedAreAnswered();
    void postsLongTextsWhole_data();
    void postsLongTextsWhole();
    void killedServerFailsTheCallAtOnce_data();
    void killedServerFailsTheCallAtOnce();
    void secondServerRefusesOwnedName();
    void introspectionCarriesTheTypeLibrary();
    void serverWithoutAnObjectEndsByItself_data();
    void serverWithoutAnObjectEndsByItself();
    void callsOnTheirWayBehindAReleaseAreAnsweredEnded();
    void endingServerGivesUpItsNameAndAnswersLateCallsEnded_data();
    void endingServerGivesUpItsNameAndAnswersLateCallsEnded();
    void postToBoardFindsTheBoardByName_data();
    void postToBoardFindsTheBoardByName();
    void postToBoardRunsListingsSideBySideEachAtMostOnce_data();
    void postToBoardRunsListingsSideBySideEachAtMostOnce();
    void maxInFlightBoundsEveryCallToABoardTogether();
    void aBoardHeldUpOrDownHoldsUpNoOther_data();
    void aBoardHeldUpOrDownHoldsUpNoOther();
    void aBoardAnswering503IsProbedOneAtATime();
    void endingLetsPostingsInFlightFinishAndEndsTheWaiting();
    void journalThatCannotRecordSendsNothing_data();
    void journalThatCannotRecordSendsNothing();
    void startRowIsOnDiskBeforeTheListingLeaves();
    void otherCallsAreAnsweredWhileAPostingWaitsOnTheJournal();
    void journalOnAServerIsNeverReplacedByTheLocalFile();
    void postOnceChecksTheSharedJournalWithTheStartRow_data();
    void postOnceChecksTheSharedJournalWithTheStartRow();

private:
    std::unique_ptr<ServerFixture> m_server;
    std::unique_ptr<BoardProcess> m_board;
    QString m_object;
    std::optional<PostgresServer> m_postgres;
    int m_databases = 0;

    void startBoardAndServer(const QStringList &boardArguments = {});
    bool createObject();
};

void TestAutomationServer::initTestCase() {
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(ServerFixture::endServer());
}

void TestAutomationServer::init() {
    m_server = std::make_unique<ServerFixture>();
    QVERIFY(m_server->prepare());
}

void TestAutomationServer::cleanup() {
    QVERIFY(ServerFixture::endServer());
    m_object.clear();
    m_board.reset();
    m_server.reset();
}

void TestAutomationServer::startBoardAndServer(const QStringList &boardArguments) {
    m_board = std::make_unique<BoardProcess>(boardArguments);
    QVERIFY2(m_board->start(), qPrintable(m_board->errorString()));
    QVERIFY(m_server->prepare(m_board->proxyUrl()));
}

bool TestAutomationServer::createObject() {
    QDBusMessage error;
    m_object = ServerFixture::createInstance(&error);
    if (m_object.isEmpty())
        qWarning() << "creation failed:" << error.errorName() << error.errorMessage();
    return !m_object.isEmpty();
}

void TestAutomationServer::startsOnFirstCreationAndReleaseEndsEveryObject() {
    QVERIFY(!ServerFixture::isRunning());
    const QDate dayBefore = QDate::currentDate();
    const QString first = ServerFixture::createInstance();
    QCOMPARE(first, QStringLiteral("/OrvexKelPostJob/PostJob/1"));
    const uint pid = ServerFixture::serverPid();
    QVERIFY(pid > 0); // kill(0, ...) would signal the test itself
    QVERIFY(pid != 0);

    // A second client's object lives in the same process.
    const QString second = ServerFixture::createInstance();
    QCOMPARE(second, QStringLiteral("/OrvexKelPostJob/PostJob/2"));
    QCOMPARE(ServerFixture::serverPid(), pid);

    // The log carries the name creation gave it, exactly.
    ServerFixture::call(first, PostJobInterface, QStringLiteral("WriteLog"), {QStringLiteral("Named")});
    const QStringList logs = QDir(m_server->filesFolder()).entryList({QStringLiteral("*.log")}, QDir::Files);
    const auto logName = [](const QDate &day) {
        return QStringList{QStringLiteral("OrvexKelPostJobs %1.log").arg(day.toString(u"yyyy-MM-dd"))};
    };
    QVERIFY2(logs == logName(dayBefore) || logs == logName(QDate::currentDate()),
             qPrintable(logs.join(u',')));

    // The release is answered before the process ends.
    const QDBusMessage released = ServerFixture::call(first, UnknownInterface, QStringLiteral("Release"));
    QCOMPARE(released.type(), QDBusMessage::ReplyMessage);
    QVERIFY(ServerFixture::waitUntilGone());

    const QDBusMessage orphan = ServerFixture::call(second, PostJobInterface, QStringLiteral("Field"),
                                                    {QStringLiteral("a"), QStringLiteral("b")}, false);
    QCOMPARE(errorName(orphan), QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"));
}

void TestAutomationServer::callsByNameWithGdbus_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("record");

    const QString writeLog = PostJobInterface + QStringLiteral(".WriteLog");
    QTest::newRow("SubName only leaves Message and AnyOther empty")
        << writeLog << QStringList{QStringLiteral("Sub")} << QStringLiteral("\"Sub\",\"\",\"\"");
    QTest::newRow("SubName and Message")
        << writeLog << QStringList{QStringLiteral("Sub"), QStringLiteral("Msg")}
        << QStringLiteral("\"Sub\",\"Msg\",\"\"");
    QTest::newRow("earlier interface name") << EarlierInterface + QStringLiteral(".WriteLog")
                                            << QStringList{QStringLiteral("Old"), QStringLiteral("Msg")}
                                            << QStringLiteral("\"Old\",\"Msg\",\"\"");

    const auto anyOther = [&](const char *name, const char *value, const char *record) {
        QTest::newRow(name) << writeLog
                            << QStringList{QStringLiteral("Sub"), QStringLiteral("Msg"),
                                           QString::fromUtf8(value)}
                            << QStringLiteral("\"Sub\",\"Msg\",") + QString::fromUtf8(record);
    };
    anyOther("AnyOther text", "<'note'>", "\"note\"");
    anyOther("AnyOther int32", "<42>", "42");
    anyOther("AnyOther int64", "<int64 -7>", "-7");
    anyOther("AnyOther uint32 beyond the int32 range", "<uint32 4294967295>", "4294967295");
    anyOther("AnyOther uint16 above the int16 range", "<uint16 40000>", "40000");
    anyOther("AnyOther uint64 at the signed largest", "<uint64 9223372036854775807>", "9223372036854775807");
    anyOther("tagged date as (ss)", "<('date', '2010-01-19T15:07:45')>", "#2010-01-19 15:07:45#");
    anyOther("tagged currency as (sx)", "<('currency', int64 125000)>", "12.5");
    anyOther("AnyOther byte", "<byte 200>", "200");
    anyOther("AnyOther boolean", "<true>", "#TRUE#");
    anyOther("AnyOther double", "<1.5>", "1.5");
    anyOther("AnyOther nested variant", "<<'deep'>>", "\"deep\"");
    anyOther("tagged empty", "<('empty', <''>)>", "");
    anyOther("tagged null", "<('null', <''>)>", "#NULL#");
    anyOther("tagged date and time", "<('date', <'2010-01-19T15:07:45'>)>", "#2010-01-19 15:07:45#");
    anyOther("tagged date", "<('date', <'2010-01-09'>)>", "#2010-01-09#");
    anyOther("tagged error", "<('error', <7>)>", "#ERROR 7#");
    anyOther("tagged currency", "<('currency', <int64 125000>)>", "12.5");
    anyOther("tagged single", "<('single', <0.5>)>", "0.5");
    anyOther("tagged single at its largest", "<('single', <3.4028234663852886e+38>)>", "3.402823E+38");
}

void TestAutomationServer::callsByNameWithGdbus() {
    QFETCH(QString, method);
    QFETCH(QStringList, arguments);
    QFETCH(QString, record);

    QVERIFY(createObject());
    int exitCode = -1;
    const QStringList output = gdbusCall(m_object, method, arguments, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output.join(u'\n')));
    QCOMPARE(output.value(0), QStringLiteral("()"));

    const QStringList records = m_server->logRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(withoutTimeStamp(records.first()), record);
}

void TestAutomationServer::dropsTheRecordOfAnAnyOtherWithoutMeaning_data() {
    QTest::addColumn<QVariant>("anyOther");

    QTest::newRow("unknown tag") << tagged(QStringLiteral("bogus"), 1);
    QTest::newRow("tag in capitals") << tagged(QStringLiteral("NULL"), QString());
    QTest::newRow("date that is no date") << tagged(QStringLiteral("date"), QStringLiteral("yesterday"));
    QTest::newRow("error value as text") << tagged(QStringLiteral("error"), QStringLiteral("7"));
    QTest::newRow("single beyond its range") << tagged(QStringLiteral("single"), 3.5e38);
    QTest::newRow("array") << QVariant(QStringList{QStringLiteral("a")});
    QTest::newRow("dictionary") << QVariant(QVariantMap{{QStringLiteral("k"), 1}});
    QTest::newRow("unsigned 64 bits beyond the signed range") << QVariant(quint64(1) << 63);
}

// WriteLog never fails: a value the server cannot convert costs the record, by name and by dispatch id.
void TestAutomationServer::dropsTheRecordOfAnAnyOtherWithoutMeaning() {
    QFETCH(QVariant, anyOther);

    QVERIFY(createObject());
    const QDBusMessage byName = ServerFixture::call(
        m_object, PostJobInterface, QStringLiteral("WriteLog"),
        {QStringLiteral("Sub"), QStringLiteral("Msg"), QVariant::fromValue(QDBusVariant(anyOther))});
    QCOMPARE(errorName(byName), QString());
    const QDBusMessage byId = ServerFixture::call(
        m_object, DispatchInterface, QStringLiteral("Invoke"),
        {WriteLogId, QVariantList{variantArg(QStringLiteral("Sub")), variantArg(QStringLiteral("Msg")),
                                  variantArg(anyOther)}});
    QCOMPARE(errorName(byId), QString());
    QVERIFY(m_server->logRecords().isEmpty());
}

void TestAutomationServer::invokesByDispatchId_data() {
    QTest::addColumn<int>("dispid");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("record");

    const QString text = QStringLiteral("text");
    QTest::newRow("Field returns the empty text")
        << FieldId << QVariantList{variantArg(QStringLiteral("Title")), variantArg(text)} << QString()
        << QString();
    QTest::newRow("WriteLog with SubName only")
        << WriteLogId << QVariantList{variantArg(QStringLiteral("Sub"))} << QString()
        << QStringLiteral("\"Sub\",\"\",\"\"");
    QTest::newRow("WriteLog with three arguments")
        << WriteLogId
        << QVariantList{variantArg(QStringLiteral("Sub")), variantArg(QStringLiteral("Msg")), variantArg(12)}
        << QString() << QStringLiteral("\"Sub\",\"Msg\",12");
    QTest::newRow("WriteLog with a tagged AnyOther")
        << WriteLogId
        << QVariantList{variantArg(QStringLiteral("Sub")), variantArg(QStringLiteral("Msg")),
                        variantArg(tagged(QStringLiteral("null"), QString()))}
        << QString() << QStringLiteral("\"Sub\",\"Msg\",#NULL#");
    QTest::newRow("WriteLog coerces numbers to text")
        << WriteLogId << QVariantList{variantArg(12), variantArg(0.1 + 0.2)} << QString()
        << QStringLiteral("\"12\",\"0.3\",\"\"");
    QTest::newRow("WriteLog coerces Booleans to text")
        << WriteLogId << QVariantList{variantArg(true), variantArg(false)} << QString()
        << QStringLiteral("\"True\",\"False\",\"\"");
    QTest::newRow("WriteLog coerces a date and Empty to text")
        << WriteLogId
        << QVariantList{variantArg(tagged(QStringLiteral("date"), QStringLiteral("2010-01-19T15:07:45"))),
                        variantArg(tagged(QStringLiteral("empty"), QString()))}
        << QString() << QStringLiteral("\"1/19/2010 3:07:45 PM\",\"\",\"\"");
    QTest::newRow("WriteLog refuses a Null text")
        << WriteLogId << QVariantList{variantArg(text), variantArg(tagged(QStringLiteral("null"), QString()))}
        << QStringLiteral("OrvexKelPostJob.Error.ArgumentTypeMismatch") << QString();
    QTest::newRow("Action coerces nothing: it takes its text by reference")
        << ActionId << QVariantList{variantArg(true)}
        << QStringLiteral("OrvexKelPostJob.Error.ArgumentTypeMismatch") << QString();
    QTest::newRow("unknown dispatch id")
        << 0x60030004 << QVariantList{} << QStringLiteral("OrvexKelPostJob.Error.MemberNotFound")
        << QString();
    QTest::newRow("Field with one argument")
        << FieldId << QVariantList{variantArg(text)}
        << QStringLiteral("OrvexKelPostJob.Error.BadParameterCount") << QString();
    QTest::newRow("Action without arguments")
        << ActionId << QVariantList{} << QStringLiteral("OrvexKelPostJob.Error.BadParameterCount")
        << QString();
    QTest::newRow("WriteLog with four arguments")
        << WriteLogId << QVariantList{variantArg(text), variantArg(text), variantArg(text), variantArg(text)}
        << QStringLiteral("OrvexKelPostJob.Error.BadParameterCount") << QString();
    QTest::newRow("Field with a number for a text")
        << FieldId << QVariantList{variantArg(text), variantArg(5)}
        << QStringLiteral("OrvexKelPostJob.Error.ArgumentTypeMismatch") << QString();
}

void TestAutomationServer::invokesByDispatchId() {
    QFETCH(int, dispid);
    QFETCH(QVariantList, args);
    QFETCH(QString, error);
    QFETCH(QString, record);

    QVERIFY(createObject());
    const QDBusMessage reply =
        ServerFixture::call(m_object, DispatchInterface, QStringLiteral("Invoke"), {dispid, args});
    QCOMPARE(errorName(reply), error);
    if (error.isEmpty()) {
        QCOMPARE(reply.signature(), QStringLiteral("v"));
        if (dispid == FieldId)
            QCOMPARE(qvariant_cast<QDBusVariant>(reply.arguments().first()).variant(), QVariant(QString()));
    } else {
        QVERIFY2(reply.errorMessage().endsWith(QLatin1StringView("[source: OrvexKelPostJob]")),
                 qPrintable(reply.errorMessage()));
    }
    const QStringList records = m_server->logRecords();
    QCOMPARE(records.isEmpty() ? QString() : withoutTimeStamp(records.last()), record);
}

void TestAutomationServer::looksUpDispatchIds_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("ids");

    QTest::newRow("Field") << QStringList{QStringLiteral("Field")} << QList<int>{FieldId};
    QTest::newRow("Action with its parameter, any letter case")
        << QStringList{QStringLiteral("ACTION"), QStringLiteral("actiontype")} << QList<int>{ActionId, 0};
    QTest::newRow("WriteLog with parameters out of order")
        << QStringList{QStringLiteral("writelog"), QStringLiteral("AnyOther"), QStringLiteral("SubName")}
        << QList<int>{WriteLogId, 2, 0};
    QTest::newRow("unknown member") << QStringList{QStringLiteral("PostXml")} << QList<int>{};
    QTest::newRow("unknown parameter")
        << QStringList{QStringLiteral("Field"), QStringLiteral("Value")} << QList<int>{};
    QTest::newRow("no name") << QStringList{} << QList<int>{};
}

void TestAutomationServer::looksUpDispatchIds() {
    QFETCH(QStringList, names);
    QFETCH(QList<int>, ids);

    QVERIFY(createObject());
    const QDBusMessage reply =
        ServerFixture::call(m_object, DispatchInterface, QStringLiteral("GetIDsOfNames"), {QVariant(names)});
    if (ids.isEmpty()) {
        QCOMPARE(errorName(reply), QStringLiteral("OrvexKelPostJob.Error.UnknownName"));
        return;
    }
    QCOMPARE(errorName(reply), QString());
    QList<int> answered;
    reply.arguments().first().value<QDBusArgument>() >> answered;
    QCOMPARE(answered, ids);
}

void TestAutomationServer::answersQueryInterface_data() {
    QTest::addColumn<QString>("iid");
    QTest::addColumn<QString>("interface");

    QTest::newRow("current identifier")
        << QStringLiteral("{3A5B6F4F-E114-4C64-B772-50DBEDA3EFB5}") << PostJobInterface;
    QTest::newRow("earlier identifier, lower case, no braces")
        << QStringLiteral("eb1bbc85-a2b0-4118-8d14-c898b471368f") << EarlierInterface;
    QTest::newRow("IDispatch") << QStringLiteral("{00020400-0000-0000-C000-000000000046}")
                               << DispatchInterface;
    QTest::newRow("IUnknown") << QStringLiteral("{00000000-0000-0000-c000-000000000046}") << UnknownInterface;
    QTest::newRow("class identifier is no interface")
        << QStringLiteral("{512B22CC-7774-43C3-A9A8-E3AB492117C5}") << QString();
    QTest::newRow("not an identifier") << QStringLiteral("_PostJob") << QString();
}

void TestAutomationServer::answersQueryInterface() {
    QFETCH(QString, iid);
    QFETCH(QString, interface);

    QVERIFY(createObject());
    const QDBusMessage reply =
        ServerFixture::call(m_object, UnknownInterface, QStringLiteral("QueryInterface"), {iid});
    if (interface.isEmpty()) {
        QCOMPARE(errorName(reply), QStringLiteral("OrvexKelPostJob.Error.NoInterface"));
        QCOMPARE(reply.errorMessage(),
                 QStringLiteral("No such interface supported (-2147467262) [source: OrvexKelPostJob]"));
        return;
    }
    QCOMPARE(errorName(reply), QString());
    QCOMPARE(reply.arguments().value(0).toString(), interface);
}

void TestAutomationServer::earlierInterfaceBehavesIdentically() {
    startBoardAndServer();
    QVERIFY(createObject());

    QStringList results;
    for (const QString &interface : {PostJobInterface, EarlierInterface}) {
        const QDBusMessage field = ServerFixture::call(m_object, interface, QStringLiteral("Field"),
                                                       {QStringLiteral("JobCode"), interface});
        QCOMPARE(field.arguments().value(0), QVariant(QString()));
        const QDBusMessage action =
            ServerFixture::call(m_object, interface, QStringLiteral("Action"), {QStringLiteral("Add")});
        results.append(action.arguments().value(0).toString());
    }
    QCOMPARE(results, (QStringList{QStringLiteral("S1"), QStringLiteral("S2")}));

    const QList<QJsonObject> postings = m_board->postings();
    QCOMPARE(postings.size(), 2);
    QCOMPARE(BoardProcess::fieldsOf(postings[1]).value(0).second, EarlierInterface);
}

void TestAutomationServer::readsDebugModeAtCreation_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QByteArray>("userIni"); // in $XDG_CONFIG_HOME/OrvexKelPostJob
    QTest::addColumn<bool>("created");
    QTest::addColumn<bool>("debugCopy");

    const QByteArray none;
    const QByteArray on("[General]\nDebugMode=1\n");
    QTest::newRow("no file is off") << none << none << true << false;
    QTest::newRow("1 is on") << on << none << true << true;
    QTest::newRow("-1 is on") << QByteArray("[General]\nDebugMode=-1\n") << none << true << true;
    QTest::newRow("True is on") << QByteArray("[General]\nDebugMode=True\n") << none << true << true;
    QTest::newRow("true is on") << QByteArray("[General]\nDebugMode=true\n") << none << true << true;
    QTest::newRow("0 is off") << QByteArray("[General]\nDebugMode=0\n") << none << true << false;
    QTest::newRow("False is off") << QByteArray("[General]\nDebugMode=False\n") << none << true << false;
    QTest::newRow("empty fails creation") << QByteArray("[General]\nDebugMode=\n") << none << false << false;
    QTest::newRow("yes fails creation") << QByteArray("[General]\nDebugMode=yes\n") << none << false << false;
    QTest::newRow("the user's file without one beside the program") << none << on << true << true;
    QTest::newRow("the file beside the program wins") << QByteArray("[General]\n") << on << true << false;
}

void TestAutomationServer::readsDebugModeAtCreation() {
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, userIni);
    QFETCH(bool, created);
    QFETCH(bool, debugCopy);

    startBoardAndServer();
    if (!ini.isNull())
        QVERIFY(m_server->writeIni(ini));
    if (!userIni.isNull())
        QVERIFY(m_server->writeUserIni(userIni));

    QDBusMessage error;
    const QString path = ServerFixture::createInstance(&error);
    if (!created) {
        QVERIFY(path.isEmpty());
        QCOMPARE(error.errorName(), QStringLiteral("OrvexKelPostJob.Error.TypeMismatch"));
        // The runtime's number and words, then which key of which file to mend.
        QVERIFY2(error.errorMessage().startsWith(QStringLiteral("Type mismatch: DebugMode in [General] of ")),
                 qPrintable(error.errorMessage()));
        QVERIFY2(error.errorMessage().contains(QStringLiteral("OrvexKelPostJob.ini: ")),
                 qPrintable(error.errorMessage()));
        QVERIFY(error.errorMessage().endsWith(QStringLiteral("(13) [source: OrvexKelPostJob]")));
        // No object was made: the next one still gets the first path.
        QVERIFY(m_server->writeIni("[General]\nDebugMode=0\n"));
        QCOMPARE(ServerFixture::createInstance(), QStringLiteral("/OrvexKelPostJob/PostJob/1"));
        return;
    }
    QVERIFY2(!path.isEmpty(), qPrintable(error.errorMessage()));
    const QDBusMessage action =
        ServerFixture::call(path, PostJobInterface, QStringLiteral("Action"), {QStringLiteral("Add")});
    QCOMPARE(action.arguments().value(0).toString(), QStringLiteral("S1"));
    QCOMPARE(m_server->debugCopies().size(), debugCopy ? 1 : 0);
}

void TestAutomationServer::readsImportUrlAtCreation_data() {
    QTest::addColumn<QString>("importUrl"); // "board" for the board's own address
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error"); // the number of the Error record, if any

    // Only the board's own address reaches it: the built-in endpoint goes to a closed proxy port.
    QTest::newRow("the board's address") << QStringLiteral("board") << QStringLiteral("S1") << QString();
    // Longer than the suite's 255-character buffer, which would have cut it short.
    QTest::newRow("300 characters, read whole")
        << QStringLiteral("board300") << QStringLiteral("S1") << QString();
    // An address no posting could reach refuses the object, naming the key and the file, rather than
    // failing every posting made on it.
    QTest::newRow("scheme neither http nor https")
        << QStringLiteral("ftp://127.0.0.1/cgi-bin/importJobs_xml.cgi") << QStringLiteral("no object")
        << QString();
    QTest::newRow("not a URL") << QStringLiteral("http://") << QStringLiteral("no object") << QString();
    QTest::newRow("empty keeps the built-in endpoint")
        << QString() << QStringLiteral("F") << QString::number(Orvex::ErrorNumber::CannotConnect);
    // The address is named in the record, its password never.
    QTest::newRow("refused address with a password")
        << QStringLiteral("ftp://clerk:secret@127.0.0.1/cgi-bin/importJobs_xml.cgi")
        << QStringLiteral("no object") << QString();
    // No URL parser reads this one, so the password cannot be found by where a parser says it ends.
    QTest::newRow("unreadable address with a password")
        << QStringLiteral("http://clerk:secret#x@127.0.0.1/cgi-bin/importJobs_xml.cgi")
        << QStringLiteral("no object") << QString();
}

void TestAutomationServer::readsImportUrlAtCreation() {
    QFETCH(QString, importUrl);
    QFETCH(QString, result);
    QFETCH(QString, error);

    m_board = std::make_unique<BoardProcess>();
    QVERIFY2(m_board->start(), qPrintable(m_board->errorString()));
    QVERIFY(ServerFixture::setActivationVariable(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1")));
    if (importUrl == u"board")
        importUrl = m_board->endpointUrl();
    if (importUrl == u"board300") {
        importUrl = m_board->endpointUrl() + QStringLiteral("?listing=");
        importUrl += QString(300 - importUrl.size(), u'q');
    }
    QVERIFY(m_server->writeUserIni("[General]\nImportUrl=" + importUrl.toUtf8() + "\n"));
    if (result == u"no object") {
        QDBusMessage refusal;
        QVERIFY(ServerFixture::createInstance(&refusal).isEmpty());
        QVERIFY2(refusal.errorMessage().contains(QStringLiteral("ImportUrl in [General]")),
                 qPrintable(refusal.errorMessage()));
        QVERIFY(!refusal.errorMessage().contains(QStringLiteral("secret")));
        QVERIFY(m_board->postings().isEmpty());
        return;
    }
    QVERIFY(createObject());
    const QDBusMessage action =
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Action"), {QStringLiteral("Add")});
    QCOMPARE(action.arguments().value(0).toString(), result);

    const QStringList records = m_server->logRecords();
    QVERIFY(!records.isEmpty());
    if (error.isEmpty()) {
        QCOMPARE(m_board->postings().size(), 1);
        const QString target = m_board->postings().first().value(QStringLiteral("target")).toString();
        QVERIFY2(importUrl.endsWith(target), qPrintable(target));
        return;
    }
    // "Error", the description naming the address, then the number on a line of its own.
    QCOMPARE(records.last(), QStringLiteral("\""));
    QCOMPARE(records.at(records.size() - 2).section(u',', -1), u'"' + error);
    if (!importUrl.isEmpty())
        QVERIFY2(records.at(records.size() - 2)
                     .contains(QString(importUrl).remove(QRegularExpression(QStringLiteral("clerk:[^@]*@")))),
                 qPrintable(records.join(u'\n')));
    QVERIFY(!m_server->logText().contains("secret"));
    QVERIFY(m_board->postings().isEmpty());
}

void TestAutomationServer::readsTheCaFileOncePerServer() {
    TestCertificates certificates;
    QVERIFY2(certificates.create(), qPrintable(certificates.errorString()));
    m_board = std::make_unique<BoardProcess>(certificates.boardArguments(TestCertificates::Board::Vouched));
    QVERIFY2(m_board->start(), qPrintable(m_board->errorString()));
    QTemporaryDir folder;
    const QString caFile = folder.filePath(QStringLiteral("ca.pem"));
    QVERIFY(QFile::copy(certificates.unrelatedAuthorityFile(), caFile));
    QVERIFY(ServerFixture::setActivationVariable(QStringLiteral("CURL_CA_BUNDLE"), caFile));
    QVERIFY(ServerFixture::setActivationVariable(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1")));
    const auto post = [this] {
        return ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Action"),
                                   {QStringLiteral("Add")})
            .arguments()
            .value(0)
            .toString();
    };

    const auto replaceCaFile = [&](const QString &with) {
        return QFile::remove(caFile) && QFile::copy(with, caFile);
    };

    // A posting over plain http loads no CA file: the first https posting reads the file as it is then.
    BoardProcess plainBoard;
    QVERIFY2(plainBoard.start(), qPrintable(plainBoard.errorString()));
    QVERIFY(m_server->writeUserIni("[General]\nImportUrl=" + plainBoard.endpointUrl().toUtf8() + "\n"));
    QVERIFY(createObject());
    QCOMPARE(post(), QStringLiteral("S1"));
    QVERIFY(replaceCaFile(certificates.authorityFile()));
    QVERIFY(m_server->writeUserIni("[General]\nImportUrl=" + m_board->endpointUrl().toUtf8() + "\n"));
    QVERIFY(createObject());
    QCOMPARE(post(), QStringLiteral("S1"));
    // This server keeps the store it loaded; the renewed file reaches the next server.
    QVERIFY(replaceCaFile(certificates.unrelatedAuthorityFile()));
    QCOMPARE(post(), QStringLiteral("S2"));
    QVERIFY(ServerFixture::endServer());
    QVERIFY(createObject());
    QCOMPARE(post(), QStringLiteral("F"));
    QCOMPARE(m_board->postings().size(), 2);
}

void TestAutomationServer::readsTransportSettingsAtCreation_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("boardFault");
    QTest::addColumn<QString>("result"); // empty: creation fails
    QTest::addColumn<qint32>("number");  // of the creation error or the Error record; 0 for none

    QTest::newRow("none of the new keys posts as before")
        << QByteArray("[General]\nDebugMode=0\n") << QString() << QStringLiteral("S1") << 0;
    QTest::newRow("Timeout=2 ends a board that trickles")
        << QByteArray("[General]\nTimeout=2\n") << QStringLiteral("trickle") << QStringLiteral("F")
        << Orvex::ErrorNumber::TimedOut;
    QTest::newRow("Timeout that is no number") << QByteArray("[General]\nTimeout=soon\n") << QString()
                                               << QString() << Orvex::ErrorNumber::TypeMismatch;
    QTest::newRow("ConnectTimeout out of range") << QByteArray("[General]\nConnectTimeout=0\n") << QString()
                                                 << QString() << Orvex::ErrorNumber::InvalidProcedureCall;
    QTest::newRow("MaxInFlight beyond 64") << QByteArray("[General]\nMaxInFlight=65\n") << QString()
                                           << QString() << Orvex::ErrorNumber::InvalidProcedureCall;
    QTest::newRow("JournalDays below 0") << QByteArray("[General]\nJournalDays=-1\n") << QString()
                                         << QString() << Orvex::ErrorNumber::InvalidProcedureCall;
}

void TestAutomationServer::readsTransportSettingsAtCreation() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, boardFault);
    QFETCH(QString, result);
    QFETCH(qint32, number);

    startBoardAndServer(boardFault.isEmpty() ? QStringList()
                                             : QStringList{QStringLiteral("--fault"), boardFault});
    QVERIFY(m_server->writeIni(ini));
    QDBusMessage error;
    const QString path = ServerFixture::createInstance(&error);
    if (result.isEmpty()) {
        QVERIFY(path.isEmpty());
        QCOMPARE(error.errorName(), Orvex::errorName(number));
        // The key and the file to mend.
        const QString key = QString::fromLatin1(ini.mid(10, ini.indexOf('=') - 10));
        QVERIFY2(error.errorMessage().contains(key + QStringLiteral(" in [General] of ")),
                 qPrintable(error.errorMessage()));
        QVERIFY2(error.errorMessage().contains(QStringLiteral("OrvexKelPostJob.ini")),
                 qPrintable(error.errorMessage()));
        return;
    }
    QVERIFY2(!path.isEmpty(), qPrintable(error.errorMessage()));
    const QDBusMessage action =
        ServerFixture::call(path, PostJobInterface, QStringLiteral("Action"), {QStringLiteral("Add")});
    QCOMPARE(action.arguments().value(0).toString(), result);
    if (number != 0) {
        const QStringList records = m_server->logRecords();
        QVERIFY2(records.size() >= 2 &&
                     records.at(records.size() - 2).endsWith(u'"' + QString::number(number)),
                 qPrintable(records.join(u'\n')));
    }
}

void TestAutomationServer::keepsFilesInUserFoldersWithoutProgramFolder() {
    startBoardAndServer();
    QVERIFY(m_server->writeUserIni("[General]\nDebugMode=1\n"));
    QString error;
    QVERIFY2(m_server->startWithoutProgramFolder(&error), qPrintable(error));
    QVERIFY(createObject());
    const QDBusMessage action =
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Action"), {QStringLiteral("Add")});
    QCOMPARE(action.arguments().value(0).toString(), QStringLiteral("S1"));

    QCOMPARE(m_server->filesFolder(), m_server->userFilesFolder());
    QCOMPARE(QFileInfo(m_server->userFilesFolder()).permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                                       QFile::ExeOwner | QFile::ReadUser |
                                                                       QFile::WriteUser | QFile::ExeUser);
    QCOMPARE(withoutTimeStamp(m_server->logRecords().first()), QStringLiteral("\"Add\",\"\",\"\""));
    QCOMPARE(m_server->debugCopies().size(), 1);
}

void TestAutomationServer::keepsFilesOutOfAProgramFolderNotTheUsersAlone_data() {
    QTest::addColumn<bool>("otherOwner"); // else writable by others

    QTest::newRow("program folder others may write") << false;
    QTest::newRow("program folder of another user") << true;
}

void TestAutomationServer::keepsFilesOutOfAProgramFolderNotTheUsersAlone() {
    QFETCH(bool, otherOwner);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    startBoardAndServer();
    // Read, the planted INI would fail every creation; the user's own turns the debug copies on.
    QVERIFY(m_server->writeIni("[General]\nDebugMode=yes\n"));
    QVERIFY(m_server->writeUserIni("[General]\nDebugMode=1\n"));
    const QByteArray program = QFile::encodeName(m_server->programFolder());
    QVERIFY(otherOwner ? ::chown(program.constData(), 65534, 65534) == 0
                       : ::chmod(program.constData(), 0777) == 0);
    const QStringList planted =
        QDir(m_server->programFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QVERIFY(createObject());
    QVERIFY(ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Field"),
                                {QStringLiteral("JobCode"), QStringLiteral("J1")})
                .errorName()
                .isEmpty());
    const QDBusMessage action =
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Action"), {QStringLiteral("Add")});
    QCOMPARE(action.arguments().value(0).toString(), QStringLiteral("S1"));

    QCOMPARE(QDir(m_server->programFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), planted);
    const QDir userFiles(m_server->userFilesFolder());
    QCOMPARE(userFiles.entryList({QStringLiteral("*.xml")}, QDir::Files).size(), 1);
    const QStringList logs = userFiles.entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(logs.size(), 1);
    QFile log(userFiles.filePath(logs.first()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains(",\"Add\",\"J1\",\"\""));
}

void TestAutomationServer::servesCallsDuringBlockingActionInArrivalOrder() {
    startBoardAndServer();
    QVERIFY(createObject());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Another client's object, which no call of this one holds up.
    const QString other = ServerFixture::createInstance();
    QVERIFY(!other.isEmpty());
    const auto asyncCall = [&](const QString &member, const QVariantList &arguments,
                               const QString &object = QString()) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1StringView(ServerFixture::ServiceName),
                                           object.isEmpty() ? m_object : object, PostJobInterface, member);
        message.setArguments(arguments);
        return bus.asyncCall(message, 60000);
    };

    QVERIFY(ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Field"),
                                {QStringLiteral("BoardFault"), QStringLiteral("delay:1500")})
                .type() == QDBusMessage::ReplyMessage);

    QStringList finished;
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
    const auto watch = [&](const QString &name, const QDBusPendingCall &call) {
        auto watcher = std::make_unique<QDBusPendingCallWatcher>(call);
        connect(watcher.get(), &QDBusPendingCallWatcher::finished, this,
                [&finished, name] { finished.append(name); });
        watchers.push_back(std::move(watcher));
    };
    watch(QStringLiteral("Action"), asyncCall(QStringLiteral("Action"), {QStringLiteral("Add")}));
    // Sent only once the board holds the posting, so they arrive while Action blocks.
    QTRY_COMPARE_WITH_TIMEOUT(m_board->postings().size(), 1, 30000);
    watch(QStringLiteral("During1"), asyncCall(QStringLiteral("WriteLog"), {QStringLiteral("During1")}));
    watch(QStringLiteral("Field"),
          asyncCall(QStringLiteral("Field"), {QStringLiteral("JobCode"), QStringLiteral("Next")}));
    watch(QStringLiteral("During2"), asyncCall(QStringLiteral("WriteLog"), {QStringLiteral("During2")}));
    watch(QStringLiteral("Other"),
          asyncCall(QStringLiteral("Field"), {QStringLiteral("JobCode"), QStringLiteral("Other")}, other));

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 5, 30000);
    QCOMPARE(finished,
             (QStringList{QStringLiteral("Other"), QStringLiteral("Action"), QStringLiteral("During1"),
                          QStringLiteral("Field"), QStringLiteral("During2")}));
    QCOMPARE(watchers.front()->reply().arguments().value(0).toString(), QStringLiteral("S1"));

    // Every record of the exchange comes before the calls that waited for it.
    const QStringList records = m_server->logRecords();
    QVERIFY(records.size() >= 4);
    QCOMPARE(withoutTimeStamp(records[records.size() - 2]), QStringLiteral("\"During1\",\"\",\"\""));
    QCOMPARE(withoutTimeStamp(records.last()), QStringLiteral("\"During2\",\"\",\"\""));
}

void TestAutomationServer::endingLetsTheExchangeFinishAndAnswersWaitingCallsEnded_data() {
    QTest::addColumn<int>("signalNumber"); // 0: a release by another client instead

    QTest::newRow("release waiting behind the exchange") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestAutomationServer::endingLetsTheExchangeFinishAndAnswersWaitingCallsEnded() {
    QFETCH(int, signalNumber);
    startBoardAndServer();
    QVERIFY(createObject());
    const uint pid = ServerFixture::serverPid();
    QVERIFY(pid > 0); // kill(0, ...) would signal the test itself
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto asyncCall = [&](const QString &interface, const QString &member,
                               const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(QLatin1StringView(ServerFixture::ServiceName),
                                                              m_object, interface, member);
        message.setArguments(arguments);
        return bus.asyncCall(message, 60000);
    };
    ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Field"),
                        {QStringLiteral("BoardFault"), QStringLiteral("delay:2000")});

    QDBusPendingCall action = asyncCall(PostJobInterface, QStringLiteral("Action"), {QStringLiteral("Add")});
    QTRY_COMPARE_WITH_TIMEOUT(m_board->postings().size(), 1, 30000);
    if (signalNumber == 0)
        asyncCall(UnknownInterface, QStringLiteral("Release"), {});
    QDBusPendingCall waiting =
        asyncCall(PostJobInterface, QStringLiteral("WriteLog"), {QStringLiteral("Waiting")});
    if (signalNumber != 0) {
        // Once the bus has delivered the waiting call, which the server confirms by answering a ping.
        QCOMPARE(
            ServerFixture::call(m_object, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"))
                .type(),
            QDBusMessage::ReplyMessage);
        QVERIFY(::kill(pid_t(pid), signalNumber) == 0);
    }

    waiting.waitForFinished();
    QCOMPARE(waiting.error().name(), QStringLiteral("OrvexKelPostJob.Error.Ended"));
    action.waitForFinished();
    QVERIFY2(!action.isError(), qPrintable(action.error().message()));
    QCOMPARE(action.reply().arguments().value(0).toString(), QStringLiteral("S1"));
    QVERIFY(ServerFixture::waitUntilGone());

    // The exchange's records are in the log; the call that never ran left none.
    const QString log = QString::fromUtf8(m_server->logText());
    QVERIFY(log.contains(QStringLiteral("\"Server Response\",\"success=1&jobid=1\"")));
    QVERIFY(!log.contains(QStringLiteral("Waiting")));
}

void TestAutomationServer::postsAWholeListingInOneCall() {
    startBoardAndServer();
    QVERIFY(createObject());
    // Without a display the window system is never loaded, and libcurl waits for the first posting.
    const uint pid = ServerFixture::serverPid();
    QVERIFY(pid > 0); // kill(0, ...) would signal the test itself
    QVERIFY(!hasMapped(pid, QStringLiteral("libQt6Gui")));
    QVERIFY(!hasMapped(pid, QStringLiteral("libcurl")));
    Orvex::registerListingFieldsType();
    const Orvex::ListingFields fields{{QStringLiteral("JobCode"), QStringLiteral("J-9")},
                                      {QStringLiteral("Title"), QStringLiteral("R&D <lead>")}};
    const QDBusMessage reply =
        ServerFixture::call(m_object, QStringLiteral("OrvexKelPostJob.Listing"), QStringLiteral("Post"),
                            {QStringLiteral("Add"), QVariant::fromValue(fields)});
    QCOMPARE(reply.arguments().value(0).toString(), QStringLiteral("S1"));
    QCOMPARE(m_board->postings().size(), 1);
    QCOMPARE(BoardProcess::fieldsOf(m_board->postings().first()), fields);
    QCOMPARE(withoutTimeStamp(m_server->logRecords().first()), QStringLiteral("\"Add\",\"J-9\",\"\""));
    QVERIFY(hasMapped(pid, QStringLiteral("libcurl")));
}

void TestAutomationServer::postWithOutcomeSaysWhyAndTheJournalAgrees_data() {
    QTest::addColumn<bool>("board");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("result"); // how the result code begins
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<qint32>("errorNumber");

    QTest::newRow("posted") << true << QString() << QStringLiteral("S1") << 200 << 0;
    QTest::newRow("status 404") << true << QStringLiteral("status:404:success=1") << QStringLiteral("F")
                                << 404 << 0;
    QTest::newRow("refused by the board")
        << true << QStringLiteral("failure") << QStringLiteral("F") << 200 << 0;
    QTest::newRow("no board") << false << QString() << QStringLiteral("F") << 0
                              << Orvex::ErrorNumber::CannotConnect;
    // A reply holding a line break and records of both files: the journal holds what happened only.
    QTest::newRow("forged records in the reply")
        << true
        << QStringLiteral(
               "status:200:success=1&jobid=7\n"
               "\"1/19/2010 3:07:46 PM\",\"Server Response\",\"success=1&jobid=99\",\"\n"
               "{\"event\":\"start\",\"pid\":1,\"object\":\"/OrvexKelPostJob/PostJob/1\",\"call\":1}\n")
        << QStringLiteral("S") << 200 << 0;
}

void TestAutomationServer::postWithOutcomeSaysWhyAndTheJournalAgrees() {
    QFETCH(bool, board);
    QFETCH(QString, fault);
    QFETCH(QString, result);
    QFETCH(int, httpStatus);
    QFETCH(qint32, errorNumber);
    namespace F = Orvex::JournalField;

    if (board)
        startBoardAndServer();
    QVERIFY(createObject());
    Orvex::registerListingFieldsType();
    const Orvex::ListingFields fields{{QStringLiteral("JobCode"), QStringLiteral("J-9")},
                                      {QStringLiteral("BoardFault"), fault}};
    const QDBusMessage reply = ServerFixture::call(m_object, QStringLiteral("OrvexKelPostJob.Listing"),
                                                   QStringLiteral("PostWithOutcome"),
                                                   {QStringLiteral("Add"), QVariant::fromValue(fields)});
    QCOMPARE(errorName(reply), QString());
    QCOMPARE(reply.signature(), QStringLiteral("siiss"));
    const QVariantList outcome = reply.arguments();
    const QString resultCode = outcome.value(0).toString();
    QVERIFY2(resultCode.startsWith(result), qPrintable(resultCode));
    QCOMPARE(outcome.value(1).toInt(), httpStatus);
    QCOMPARE(outcome.value(2).toInt(), errorNumber);
    QCOMPARE(outcome.value(3).toString().isEmpty(), errorNumber == 0);

    // The journal the object names holds one start and one end line of this call, and nothing forged.
    const QDBusMessage journal =
        ServerFixture::call(m_object, QStringLiteral("OrvexKelPostJob.Listing"), QStringLiteral("Journal"));
    QCOMPARE(journal.arguments().value(1).toUInt(), ServerFixture::serverPid());
    QCOMPARE(QFileInfo(journal.arguments().value(0).toString()).dir(), QDir(m_server->filesFolder()));
    const QList<Orvex::JournalPosting> entries = m_server->journalEntries();
    QCOMPARE(entries.size(), 1);
    const Orvex::JournalPosting &row = entries.first();
    QCOMPARE(row.processId, qint64(ServerFixture::serverPid()));
    QCOMPARE(row.objectPath, m_object);
    QCOMPARE(row.jobCode, QStringLiteral("J-9"));
    QVERIFY(row.ended);
    QCOMPARE(row.resultCode, resultCode);
    QCOMPARE(row.httpStatus, httpStatus);
    QCOMPARE(row.errorNumber, errorNumber);
    QCOMPARE(row.errorDescription, outcome.value(3).toString());
    // The server can write it, and says so to a client about to start a batch.
    const QDBusMessage problem = ServerFixture::call(m_object, QStringLiteral("OrvexKelPostJob.Listing"),
                                                     QStringLiteral("JournalProblem"));
    QCOMPARE(problem.arguments().value(0).toString(), QString());

    // The activity log is as ever: the action record, then the reply or the error.
    const QStringList records = m_server->logRecords();
    QCOMPARE(withoutTimeStamp(records.first()), QStringLiteral("\"Add\",\"J-9\",\"\""));
}

void TestAutomationServer::survivesBadCalls_data() {
    QTest::addColumn<QString>("path"); // empty: the object the test creates
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error");

    const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    const QString unknownInterface = QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
    const QString unknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    const QString factoryInterface = QStringLiteral("OrvexKelPostJob.ClassFactory");
    const QString factoryPath = QLatin1StringView(ServerFixture::FactoryPath);
    const QString text = QStringLiteral("text");
    const QString mebibyte(1024 * 1024, u'x');
    const auto row = [](const char *name, const QString &path, const QString &interface, const char *member,
                        const QVariantList &arguments, const QString &error) {
        QTest::newRow(name) << path << interface << QString::fromLatin1(member) << arguments << error;
    };

    // Every method of every interface with a signature it does not have.
    row("CreateInstance with an argument", factoryPath, factoryInterface, "CreateInstance", {text},
        unknownMethod);
    row("Field with one text", {}, PostJobInterface, "Field", {QStringLiteral("only one")}, unknownMethod);
    row("Field with numbers", {}, PostJobInterface, "Field", {1, 2}, unknownMethod);
    row("Field with three texts", {}, PostJobInterface, "Field", {text, text, text}, unknownMethod);
    row("Field without arguments", {}, EarlierInterface, "Field", {}, unknownMethod);
    row("Action without arguments", {}, PostJobInterface, "Action", {}, unknownMethod);
    row("Action with a number", {}, PostJobInterface, "Action", {5}, unknownMethod);
    row("Action with two texts", {}, EarlierInterface, "Action", {text, text}, unknownMethod);
    row("WriteLog without arguments", {}, PostJobInterface, "WriteLog", {}, unknownMethod);
    row("WriteLog with a number", {}, PostJobInterface, "WriteLog", {5}, unknownMethod);
    row("WriteLog with a variant for Message", {}, PostJobInterface, "WriteLog", {text, variantArg(text)},
        unknownMethod);
    row("WriteLog with four arguments", {}, EarlierInterface, "WriteLog",
        {text, text, variantArg(text), text}, unknownMethod);
    row("GetIDsOfNames with a text", {}, DispatchInterface, "GetIDsOfNames", {text}, unknownMethod);
    row("Invoke with a text for dispid", {}, DispatchInterface, "Invoke",
        {QStringLiteral("x"), QVariantList{}}, unknownMethod);
    row("Invoke without args", {}, DispatchInterface, "Invoke", {FieldId}, unknownMethod);
    row("Invoke with texts for args", {}, DispatchInterface, "Invoke", {FieldId, QStringList{text, text}},
        unknownMethod);
    row("QueryInterface with a number", {}, UnknownInterface, "QueryInterface", {5}, unknownMethod);
    row("Release with an argument does not release", {}, UnknownInterface, "Release", {text}, unknownMethod);
    row("PostXml is no member", {}, PostJobInterface, "PostXml", {QStringLiteral("x")}, unknownMethod);

    // Arguments the signature takes but the member does not.
    row("Invoke with an array for a text", {}, DispatchInterface, "Invoke",
        {FieldId, QVariantList{variantArg(QVariantList{1, 2}), variantArg(text)}},
        QStringLiteral("OrvexKelPostJob.Error.BadVariableType"));
    row("Invoke Field with a thousand arguments", {}, DispatchInterface, "Invoke",
        {FieldId, QVariantList(1000, variantArg(text))},
        QStringLiteral("OrvexKelPostJob.Error.BadParameterCount"));
    row("1 MiB interface identifier", {}, UnknownInterface, "QueryInterface", {mebibyte},
        QStringLiteral("OrvexKelPostJob.Error.NoInterface"));
    row("1 MiB member name to look up", {}, DispatchInterface, "GetIDsOfNames", {QStringList{mebibyte}},
        QStringLiteral("OrvexKelPostJob.Error.UnknownName"));
    // Past the 63 MiB that libdbus lets live before it pauses reading the bus.
    row("64 MiB field value", {}, PostJobInterface, "Field", {text, QString(64 * 1024 * 1024, u'x')},
        QStringLiteral("OrvexKelPostJob.Error.OutOfMemory"));

    // Names the bus itself refuses.
    row("1 MiB member name", {}, PostJobInterface, qPrintable(mebibyte), {text},
        QStringLiteral("org.qtproject.QtDBus.Error.InvalidMember"));
    row("1 MiB interface name", {}, QStringLiteral("a.") + mebibyte, "Field", {text, text},
        QStringLiteral("org.qtproject.QtDBus.Error.InvalidInterface"));

    // Objects and interfaces that are not there.
    row("unknown interface", {}, QStringLiteral("OrvexKelPostJob.Nothing"), "Field", {}, unknownInterface);
    row("factory's interface on an object", {}, factoryInterface, "CreateInstance", {}, unknownInterface);
    row("object's interface on the factory", factoryPath, PostJobInterface, "Field", {text, text},
        unknownInterface);
    row("object never created", QStringLiteral("/OrvexKelPostJob/PostJob/99"), PostJobInterface, "Action",
        {QStringLiteral("Add")}, unknownObject);
    row("object 0", QStringLiteral("/OrvexKelPostJob/PostJob/0"), PostJobInterface, "WriteLog", {text},
        unknownObject);
}

void TestAutomationServer::survivesBadCalls() {
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QString, member);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);

    QVERIFY(createObject());
    const uint pid = ServerFixture::serverPid();
    QVERIFY(pid > 0); // kill(0, ...) would signal the test itself
    // What this side's bus library refuses it also reports, with the whole name.
    if (error.startsWith(u"org.qtproject.QtDBus.Error."))
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^QDBusConnection: error: could not send")));
    const QDBusMessage reply =
        ServerFixture::call(path.isEmpty() ? m_object : path, interface, member, arguments);
    QCOMPARE(errorName(reply), error);
    QVERIFY2(!reply.errorMessage().isEmpty(), "a refusal says why");

    // The same process, and its queue goes on.
    QCOMPARE(ServerFixture::serverPid(), pid);
    const QDBusMessage good = ServerFixture::call(m_object, PostJobInterface, QStringLiteral("WriteLog"),
                                                  {QStringLiteral("StillHere")});
    QCOMPARE(good.type(), QDBusMessage::ReplyMessage);
    const QStringList records = m_server->logRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(withoutTimeStamp(records.first()), QStringLiteral("\"StillHere\",\"\",\"\""));
}

void TestAutomationServer::callsAfterTheServerEndedAreAnswered_data() {
    QTest::addColumn<bool>("closeWindow"); // else the object is released
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<QString>("error");

    const QString noOwner = QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
    // A new server knows no object of the one before.
    const QString unknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    QTest::newRow("released object") << false << false << noOwner;
    QTest::newRow("released object, server started anew") << false << true << unknownObject;
    QTest::newRow("window closed") << true << false << noOwner;
    QTest::newRow("window closed, server started anew") << true << true << unknownObject;
}

void TestAutomationServer::callsAfterTheServerEndedAreAnswered() {
    QFETCH(bool, closeWindow);
    QFETCH(bool, autoStart);
    QFETCH(QString, error);

    QVERIFY(createObject());
    const QString second = ServerFixture::createInstance();
    if (closeWindow)
        QVERIFY(ServerFixture::signalServer(SIGTERM));
    else
        ServerFixture::call(m_object, UnknownInterface, QStringLiteral("Release"));
    QVERIFY(ServerFixture::waitUntilGone());

    for (const QString &path : {m_object, second}) {
        const QDBusMessage reply = ServerFixture::call(path, PostJobInterface, QStringLiteral("Field"),
                                                       {QStringLiteral("a"), QStringLiteral("b")}, autoStart);
        QCOMPARE(errorName(reply), error);
    }
    QCOMPARE(ServerFixture::isRunning(), autoStart);
    QVERIFY(createObject());
    QCOMPARE(
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("WriteLog"), {QStringLiteral("Next")})
            .type(),
        QDBusMessage::ReplyMessage);
}

void TestAutomationServer::postsLongTextsWhole_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("wire"); // what the board must receive whole
    QTest::addColumn<bool>("accepted");

    const QString mebibyte(1024 * 1024, u'v');
    const QString shortText = QStringLiteral("J-1");
    QTest::newRow("1 MiB field value")
        << QStringLiteral("Description") << mebibyte << QStringLiteral("Add") << mebibyte.toLatin1() << true;
    QTest::newRow("1 MiB action word")
        << QStringLiteral("JobCode") << shortText << mebibyte << mebibyte.toLatin1() << true;
    QTest::newRow("1 MiB of characters beyond Latin-1")
        << QStringLiteral("Title") << QString(1024 * 1024, QChar(0x20AC)) << QStringLiteral("Add")
        << QByteArray("&#8364;").repeated(1024 * 1024) << true;
    // The board's XML reader takes names of a few thousand characters at most: it refuses the listing and
    // says why, and the posting fails; the name still went out whole.
    const QString longName(1024 * 1024, u'n');
    QTest::newRow("1 MiB field name")
        << longName << shortText << QStringLiteral("Add") << longName.toLatin1() << false;
}

void TestAutomationServer::postsLongTextsWhole() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, action);
    QFETCH(QByteArray, wire);
    QFETCH(bool, accepted);

    startBoardAndServer();
    QVERIFY(createObject());
    const QDBusMessage field =
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Field"), {name, value});
    QCOMPARE(errorName(field), QString());
    const QDBusMessage posted =
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Action"), {action});
    QCOMPARE(errorName(posted), QString());
    QCOMPARE(posted.arguments().value(0).toString().startsWith(u'S'), accepted);

    const QList<QJsonObject> postings = m_board->postings();
    QCOMPARE(postings.size(), 1);
    QVERIFY2(BoardProcess::bodyOf(postings.first()).contains(wire), "the document was cut on the way");
    if (accepted) {
        // The board holds every character.
        QCOMPARE(postings.first().value(QLatin1StringView("action")).toString(), action);
        QVERIFY(BoardProcess::fieldsOf(postings.first()) ==
                (QList<std::pair<QString, QString>>{{name, value}}));
    } else {
        QVERIFY(!postings.first().value(QLatin1StringView("error")).toString().isEmpty());
    }

    // The log keeps long texts whole too.
    const QString mebibyte(1024 * 1024, u'w');
    QCOMPARE(errorName(ServerFixture::call(m_object, PostJobInterface, QStringLiteral("WriteLog"),
                                           {mebibyte, mebibyte, variantArg(mebibyte)})),
             QString());
    QVERIFY(m_server->logText().endsWith(QStringLiteral("\"%1\",\"%1\",\"%1\"\r\n").arg(mebibyte).toUtf8()));
}

void TestAutomationServer::killedServerFailsTheCallAtOnce_data() {
    QTest::addColumn<bool>("clientLibrary");

    QTest::newRow("raw bus call") << false;
    QTest::newRow("RemotePostJob's Action") << true;
}

void TestAutomationServer::killedServerFailsTheCallAtOnce() {
    QFETCH(bool, clientLibrary);
    startBoardAndServer();

    // The board holds its answer for 30 s; the call must end long before.
    const QString slowFault = QStringLiteral("delay:30000");
    auto outcome = std::make_shared<CallOutcome>();
    std::unique_ptr<QDBusPendingCallWatcher> watcher;
    if (clientLibrary) {
        // RemotePostJob blocks its thread for the whole exchange, so it runs on one of its own. Detached: a
        // call that hangs fails this test instead of holding it at the end of the scope.
        std::thread([outcome, slowFault] {
            try {
                Orvex::RemotePostJob job;
                job.Field(QStringLiteral("BoardFault"), slowFault);
                job.Field(QStringLiteral("JobCode"), QStringLiteral("K1"));
                job.Action(QStringLiteral("Add"));
            } catch (const Orvex::AutomationError &error) {
                outcome->errorNumber = error.number();
            }
            outcome->done = true;
        }).detach();
    } else {
        QVERIFY(createObject());
        for (const auto &[name, value] : {std::pair(QStringLiteral("BoardFault"), slowFault),
                                          std::pair(QStringLiteral("JobCode"), QStringLiteral("K1"))})
            QCOMPARE(ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Field"), {name, value})
                         .type(),
                     QDBusMessage::ReplyMessage);
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1StringView(ServerFixture::ServiceName), m_object,
                                           PostJobInterface, QStringLiteral("Action"));
        message << QStringLiteral("Add");
        watcher = std::make_unique<QDBusPendingCallWatcher>(
            QDBusConnection::sessionBus().asyncCall(message, 120000));
        connect(watcher.get(), &QDBusPendingCallWatcher::finished, this,
                [outcome](QDBusPendingCallWatcher *call) {
                    outcome->errorName = call->error().name();
                    outcome->done = true;
                });
    }

    QTRY_COMPARE_WITH_TIMEOUT(m_board->postings().size(), 1, 30000);
    const uint pid = ServerFixture::serverPid();
    QVERIFY(pid > 0); // kill(0, ...) would signal the test itself
    QVERIFY(pid != 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
    if (clientLibrary)
        QCOMPARE(outcome->errorNumber, Orvex::ErrorNumber::OutcomeUnknown);
    else
        QCOMPARE(outcome->errorName, QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
    QVERIFY(ServerFixture::waitUntilGone());

    // The next creation starts a fresh server, which posts as ever.
    QVERIFY(createObject());
    QVERIFY(ServerFixture::serverPid() != pid);
    ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Field"),
                        {QStringLiteral("JobCode"), QStringLiteral("K2")});
    const QDBusMessage action =
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Action"), {QStringLiteral("Add")});
    QCOMPARE(action.arguments().value(0).toString(), QStringLiteral("S2"));

    // The killed exchange left its first record whole, and nothing of the reply it never had.
    QCOMPARE(withoutEntryTimes(m_server->logText()),
             QStringLiteral("T,\"Add\",\"K1\",\"\"\r\nT,\"Add\",\"K2\",\"\"\r\n"
                            "T,\"Server Response\",\"success=1&jobid=2\",\"\r\n\"\r\n"));
}

void TestAutomationServer::secondServerRefusesOwnedName() {
    QVERIFY(createObject());
    QProcess second;
    second.start(QStringLiteral(ORVEX_SERVER_EXECUTABLE), QStringList{});
    QVERIFY(second.waitForFinished(30000));
    QVERIFY(second.exitCode() != 0);
    QVERIFY2(second.readAllStandardError().contains("already owned"), "no reason given");
    QVERIFY(ServerFixture::isRunning());
}

void TestAutomationServer::introspectionCarriesTheTypeLibrary() {
    QVERIFY(createObject());
    const QDBusMessage reply = ServerFixture::call(
        m_object, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QString xml = reply.arguments().value(0).toString();
    for (const char *expected :
         {"interface name=\"OrvexKelPostJob._PostJob\"", "interface name=\"OrvexKelPostJob.PostJob___v0\"",
          "interface name=\"OrvexKelPostJob.IDispatch\"", "interface name=\"OrvexKelPostJob.IUnknown\"",
          "{3A5B6F4F-E114-4C64-B772-50DBEDA3EFB5}", "{EB1BBC85-A2B0-4118-8D14-C898B471368F}", "0x60030005"})
        QVERIFY2(xml.contains(QLatin1StringView(expected)), expected);
    // One declaration per name in each of the two interfaces, as bindings keep only one: the shorter
    // forms are served but not declared.
    QCOMPARE(xml.count(QLatin1StringView("<method name=\"WriteLog\">")), 2);

    const QDBusMessage factory = ServerFixture::call(QLatin1StringView(ServerFixture::FactoryPath),
                                                     QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                     QStringLiteral("Introspect"));
    const QString factoryXml = factory.arguments().value(0).toString();
    for (const char *expected :
         {"{512B22CC-7774-43C3-A9A8-E3AB492117C5}", "{0517C8CE-AAB6-4719-B67B-F0CAE33828DB}",
          "\"OrvexKelPostJob.TypeLibrary.Version\"", "(sv)"})
        QVERIFY2(factoryXml.contains(QLatin1StringView(expected)), expected);
}

void TestAutomationServer::serverWithoutAnObjectEndsByItself_data() {
    QTest::addColumn<QString>("firstUse");
    QTest::addColumn<bool>("ends");

    QTest::newRow("introspection") << QStringLiteral("introspect") << true;
    QTest::newRow("late call to a released object's path") << QStringLiteral("late call") << true;
    QTest::newRow("creation that failed") << QStringLiteral("failed creation") << true;
    QTest::newRow("an object keeps it past the idle time") << QStringLiteral("object") << false;
}

void TestAutomationServer::serverWithoutAnObjectEndsByItself() {
    QFETCH(QString, firstUse);
    QFETCH(bool, ends);
    startBoardAndServer();
    QVERIFY(ServerFixture::setActivationVariable(QStringLiteral("ORVEX_TEST_SERVER_OPTIONS"),
                                                 QStringLiteral("--idle-exit=300")));

    // Each first use is answered as ever.
    if (firstUse == u"introspect") {
        const QDBusMessage reply = ServerFixture::call(QLatin1StringView(ServerFixture::FactoryPath),
                                                       QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                       QStringLiteral("Introspect"));
        QVERIFY(reply.arguments().value(0).toString().contains(u"OrvexKelPostJob.ClassFactory"));
    } else if (firstUse == u"late call") {
        const QDBusMessage reply =
            ServerFixture::call(QStringLiteral("/OrvexKelPostJob/PostJob/1"), PostJobInterface,
                                QStringLiteral("Action"), {QStringLiteral("Add")});
        QCOMPARE(errorName(reply), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
    } else if (firstUse == u"failed creation") {
        QVERIFY(m_server->writeIni("[General]\nDebugMode=yes\n"));
        QDBusMessage error;
        QVERIFY(ServerFixture::createInstance(&error).isEmpty());
        QCOMPARE(errorName(error), QStringLiteral("OrvexKelPostJob.Error.TypeMismatch"));
    } else {
        // An exchange the board holds for longer than the idle time, so the server outlives it.
        QVERIFY(createObject());
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Field"),
                            {QStringLiteral("BoardFault"), QStringLiteral("delay:1500")});
        const QDBusMessage action = ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Action"),
                                                        {QStringLiteral("Add")});
        QCOMPARE(action.arguments().value(0).toString(), QStringLiteral("S1"));
    }

    if (ends) {
        QVERIFY(ServerFixture::waitUntilGone());
        return;
    }
    QVERIFY(ServerFixture::isRunning());
    QCOMPARE(
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("WriteLog"), {QStringLiteral("Kept")})
            .type(),
        QDBusMessage::ReplyMessage);
}

// A stream of calls with a release in its middle: what the server had not run when the release came,
// and what reached it while it was ending, is answered Ended, never left to the bus's NoReply. Calls sent
// to the well-known name reach the server only until it has given the name up, and each one that did is
// ahead of that in its queue, so none can land in the last round trip. Later ones find no owner.
void TestAutomationServer::callsOnTheirWayBehindAReleaseAreAnsweredEnded() {
    QVERIFY(createObject());
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto send = [&](const QString &interface, const QString &member, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(QLatin1StringView(ServerFixture::ServiceName),
                                                              m_object, interface, member);
        message.setArguments(arguments);
        message.setAutoStartService(false);
        return bus.asyncCall(message, 60000);
    };
    // Below the bus's limit of pending replies per connection.
    constexpr int Before = 40;
    constexpr int Behind = 80;
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < Before + 1 + Behind; ++i) {
        calls.push_back(i == Before
                            ? send(UnknownInterface, QStringLiteral("Release"), {})
                            : send(PostJobInterface, QStringLiteral("WriteLog"), {QString::number(i)}));
    }

    QStringList outcomes;
    int ran = 0;
    for (int i = 0; i < int(calls.size()); ++i) {
        calls[i].waitForFinished();
        const QString error = calls[i].error().name();
        if (i <= Before) {
            QVERIFY2(error.isEmpty(), qPrintable(error)); // queued ahead of the release: they ran
            ++ran;
        } else if (error != u"OrvexKelPostJob.Error.Ended" &&
                   error != u"org.freedesktop.DBus.Error.NameHasNoOwner" &&
                   error != u"org.freedesktop.DBus.Error.ServiceUnknown") {
            outcomes.append(QStringLiteral("%1: %2").arg(i).arg(error));
        }
    }
    QVERIFY2(outcomes.isEmpty(), qPrintable(outcomes.join(u'\n')));
    QVERIFY(ServerFixture::waitUntilGone());
    QCOMPARE(m_server->logRecords().size(), ran - 1);
}

QTEST_GUILESS_MAIN(TestAutomationServer)
void TestAutomationServer::endingServerGivesUpItsNameAndAnswersLateCallsEnded_data() {
    QTest::addColumn<bool>("closeWindow"); // else the object is released
    QTest::newRow("released") << false;
    QTest::newRow("window closed") << true;
}

// The server lingers while it ends, so what it does before exiting can be watched: its name
// already has no owner (a new client starts a fresh server rather than reaching this one), and a call sent
// to it from another connection now, after the release was answered, still gets Ended, never NoReply.
void TestAutomationServer::endingServerGivesUpItsNameAndAnswersLateCallsEnded() {
    QFETCH(bool, closeWindow);
    // Long past any round trip: the late call below lands while it lingers.
    QVERIFY(ServerFixture::setActivationVariable(QStringLiteral("ORVEX_TEST_SERVER_OPTIONS"),
                                                 QStringLiteral("--linger=5000")));
    QVERIFY(createObject());
    const auto pid = pid_t(ServerFixture::serverPid());
    QDBusConnectionInterface *busInterface = QDBusConnection::sessionBus().interface();
    const QString uniqueName = busInterface->serviceOwner(QLatin1StringView(ServerFixture::ServiceName));
    if (closeWindow)
        QCOMPARE(::kill(pid, SIGTERM), 0);
    else
        QCOMPARE(ServerFixture::call(m_object, UnknownInterface, QStringLiteral("Release")).type(),
                 QDBusMessage::ReplyMessage);

    QTRY_VERIFY(!busInterface->isServiceRegistered(QLatin1StringView(ServerFixture::ServiceName)));
    QCOMPARE(::kill(pid, 0), 0);

    const QString lateName = QStringLiteral("late caller");
    QDBusConnection late = QDBusConnection::connectToBus(QDBusConnection::SessionBus, lateName);
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(lateName); });
    QDBusMessage message =
        QDBusMessage::createMethodCall(uniqueName, m_object, PostJobInterface, QStringLiteral("WriteLog"));
    message.setArguments({QStringLiteral("Late")});
    QDBusPendingCall call = late.asyncCall(message, 60000);
    // The bus takes a connection's messages in order: once it answers this ping, the call is on its way.
    late.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    call.waitForFinished();
    QCOMPARE(call.error().name(), QStringLiteral("OrvexKelPostJob.Error.Ended"));
    QVERIFY(ServerFixture::waitUntilGone());
}

void TestAutomationServer::postToBoardFindsTheBoardByName_data() {
    QTest::addColumn<QByteArray>("ini"); // %1: the board's endpoint
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("result");  // empty: the call fails
    QTest::addColumn<qint32>("number");   // of the call's error or the Error record; 0 for none
    QTest::addColumn<QString>("saying");  // in the error, or the board the journal names
    QTest::addColumn<int>("maxInFlight"); // what MaxInFlight answers for the board, when the call works

    QTest::newRow("the default board by an empty name")
        << QByteArray("[General]\nMaxInFlight=2\n[Board Paris]\nImportUrl=http://nowhere.example/\n")
        << QString() << QString() << QStringLiteral("S1") << 0 << QStringLiteral("default") << 2;
    QTest::newRow("a named board in any letter case")
        << QByteArray(
               "[General]\nImportUrl=http://nowhere.example/\nMaxInFlight=5\n[Board Paris]\nImportUrl=%1\n"
               "MaxInFlight=3\n")
        << QStringLiteral("PARIS") << QString() << QStringLiteral("S1") << 0 << QStringLiteral("Paris") << 3;
    QTest::newRow("a key the section leaves out is [General]'s")
        << QByteArray("[General]\nTimeout=2\nMaxInFlight=4\n[Board Paris]\nImportUrl=%1\n")
        << QStringLiteral("Paris") << QStringLiteral("trickle") << QStringLiteral("F")
        << Orvex::ErrorNumber::TimedOut << QStringLiteral("Paris") << 4;
    QTest::newRow("an unknown board names the known ones")
        << QByteArray("[Board Paris]\nImportUrl=%1\n[Board Lyon]\nImportUrl=%1\n") << QStringLiteral("Pari")
        << QString() << QString() << Orvex::ErrorNumber::InvalidProcedureCall
        << QStringLiteral("\"Pari\"; the boards are default, Paris, Lyon") << 0;
    QTest::newRow("[Board default] cannot shadow [General]")
        << QByteArray("[Board default]\nImportUrl=http://nowhere.example/\n") << QStringLiteral("default")
        << QString() << QStringLiteral("S1") << 0 << QStringLiteral("default") << 1;
    QTest::newRow("[Board default] is no board of its own")
        << QByteArray("[Board default]\nImportUrl=%1\n[Board Paris]\nImportUrl=%1\n") << QStringLiteral("x")
        << QString() << QString() << Orvex::ErrorNumber::InvalidProcedureCall
        << QStringLiteral("\"x\"; the boards are default, Paris") << 0;
    QTest::newRow("a value that does not parse spoils its board alone")
        << QByteArray("[Board Paris]\nImportUrl=%1\nTimeout=soon\n") << QStringLiteral("Paris") << QString()
        << QString() << Orvex::ErrorNumber::TypeMismatch << QStringLiteral("Timeout in [Board Paris] of ")
        << 0;
    QTest::newRow("MaxInFlight 0") << QByteArray("[Board Paris]\nMaxInFlight=0\n") << QStringLiteral("Paris")
                                   << QString() << QString() << Orvex::ErrorNumber::InvalidProcedureCall
                                   << QStringLiteral("MaxInFlight in [Board Paris]") << 0;
}

void TestAutomationServer::postToBoardFindsTheBoardByName() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, board);
    QFETCH(QString, fault);
    QFETCH(QString, result);
    QFETCH(qint32, number);
    QFETCH(QString, saying);
    QFETCH(int, maxInFlight);
    namespace F = Orvex::JournalField;

    startBoardAndServer();
    QVERIFY(ServerFixture::setActivationVariable(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1")));
    QVERIFY(m_server->writeIni(
        QString::fromUtf8(ini).replace(QStringLiteral("%1"), m_board->endpointUrl()).toUtf8()));
    QVERIFY(createObject());
    // How many calls a client keeps out comes from the board the postings go to, refused alike.
    const QDBusMessage limit =
        ServerFixture::call(m_object, ListingInterface, QStringLiteral("MaxInFlight"), {board});
    QDBusPendingCall call = postToBoard(m_object, board, QStringLiteral("J-1"), fault);
    call.waitForFinished();
    if (result.isEmpty()) {
        QCOMPARE(call.error().name(), Orvex::errorName(number));
        QVERIFY2(call.error().message().contains(saying), qPrintable(call.error().message()));
        QCOMPARE(limit.errorName(), call.error().name());
        QVERIFY(m_board->postings().isEmpty());
        return;
    }
    QCOMPARE(limit.arguments().value(0).toInt(), maxInFlight);
    QVERIFY2(!call.isError(), qPrintable(call.error().message()));
    const QVariantList outcome = call.reply().arguments();
    QCOMPARE(call.reply().signature(), QStringLiteral("siisss"));
    QCOMPARE(outcome.value(0).toString(), result);
    QCOMPARE(outcome.value(2).toInt(), number);
    // The same records as Action writes, and a journal row naming the board.
    QCOMPARE(withoutTimeStamp(m_server->logRecords().first()), QStringLiteral("\"Add\",\"J-1\",\"\""));
    const QList<Orvex::JournalPosting> entries = m_server->journalEntries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().board, saying);
    QCOMPARE(entries.first().objectPath, m_object);
}

void TestAutomationServer::postToBoardRunsListingsSideBySideEachAtMostOnce_data() {
    QTest::addColumn<QByteArray>("ini"); // %1: the second board's endpoint
    QTest::addColumn<QStringList>("boards");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("mostConnections"); // a board's, with kept connections: one per posting in flight

    QTest::newRow("MaxInFlight=1: one at a time on one connection")
        << QByteArray("[General]\nReuseConnection=1\n") << QStringList{QStringLiteral("default")} << QString()
        << 1;
    QTest::newRow("8 in flight on kept connections")
        << QByteArray("[General]\nReuseConnection=1\nMaxInFlight=8\n")
        << QStringList{QStringLiteral("default")} << QString() << 8;
    QTest::newRow("8 in flight to each of two boards")
        << QByteArray("[General]\nReuseConnection=1\nMaxInFlight=8\n[Board second]\nImportUrl=%1\n")
        << QStringList{QStringLiteral("default"), QStringLiteral("second")} << QString() << 8;
    // Closed after taking a listing: the listing is there, its caller cannot know it; nothing is resent.
    QTest::newRow("8 in flight, the board closing connections at random")
        << QByteArray("[General]\nReuseConnection=1\nMaxInFlight=8\n")
        << QStringList{QStringLiteral("default")} << QStringLiteral("close-at-random:30") << 0;
    QTest::newRow("8 in flight, fresh connections closed at random")
        << QByteArray("[General]\nMaxInFlight=8\n") << QStringList{QStringLiteral("default")}
        << QStringLiteral("close-at-random:30") << 0;
}

void TestAutomationServer::postToBoardRunsListingsSideBySideEachAtMostOnce() {
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, boards);
    QFETCH(QString, fault);
    QFETCH(int, mostConnections);
    constexpr int Listings = 40;

    startBoardAndServer();
    BoardProcess second;
    QVERIFY2(second.start(), qPrintable(second.errorString()));
    QVERIFY(ServerFixture::setActivationVariable(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1")));
    QVERIFY(m_server->writeIni(
        QString::fromUtf8(ini).replace(QStringLiteral("%1"), second.endpointUrl()).toUtf8()));
    // Two objects, as two clients would have.
    const QStringList objects{ServerFixture::createInstance(), ServerFixture::createInstance()};
    QVERIFY(!objects.contains(QString()));

    QList<std::tuple<QString, QString, QDBusPendingCall>> calls;
    for (int i = 0; i < Listings; ++i) {
        const QString jobCode = QStringLiteral("J%1").arg(i);
        for (const QString &board : boards)
            calls.append({board, jobCode, postToBoard(objects.at(i % 2), board, jobCode, fault)});
    }
    const QStringList atDefault = [&] {
        for (auto &[board, jobCode, call] : calls)
            call.waitForFinished();
        return jobCodesAt(*m_board);
    }();
    const QStringList atSecond = jobCodesAt(second);
    for (auto &[board, jobCode, call] : calls) {
        QVERIFY2(!call.isError(), qPrintable(call.error().message()));
        const QStringList &received = board == u"default" ? atDefault : atSecond;
        const QString resultCode = call.reply().arguments().value(0).toString();
        const QString deliveryClass = call.reply().arguments().value(5).toString();
        QVERIFY2(received.count(jobCode) <= 1, qPrintable(jobCode + u' ' + board));
        if (resultCode.startsWith(u'S'))
            QVERIFY2(received.count(jobCode) == 1, qPrintable(jobCode + u' ' + board));
        else if (!received.contains(jobCode))
            QVERIFY2(deliveryClass == u"unknown" || deliveryClass == u"notSent",
                     qPrintable(jobCode + u' ' + deliveryClass));
        if (fault.isEmpty())
            QCOMPARE(resultCode.left(1), QStringLiteral("S"));
    }
    if (mostConnections == 0)
        return;
    // Each board's postings came on at most as many connections as it lets postings be in flight, and
    // on more than one where it lets several be.
    for (const BoardProcess *board : {m_board.get(), &second}) {
        QSet<int> connections;
        for (const QJsonObject &posting : board->postings())
            connections.insert(posting.value(QStringLiteral("connection")).toInt());
        if (connections.isEmpty())
            continue;
        QVERIFY2(connections.size() <= mostConnections, qPrintable(QString::number(connections.size())));
        QCOMPARE(connections.size() > 1, mostConnections > 1);
    }
}

// Serial clients (Action) and PostToBoard share the board's limit: the board never answers more at once.
void TestAutomationServer::maxInFlightBoundsEveryCallToABoardTogether() {
    startBoardAndServer();
    QVERIFY(m_server->writeIni("[General]\nMaxInFlight=2\n"));
    QList<QDBusPendingCall> calls;
    for (int i = 0; i < 2; ++i) {
        const QString object = ServerFixture::createInstance();
        ServerFixture::call(object, PostJobInterface, QStringLiteral("Field"),
                            {QStringLiteral("JobCode"), QStringLiteral("A%1").arg(i)});
        ServerFixture::call(object, PostJobInterface, QStringLiteral("Field"),
                            {QStringLiteral("BoardFault"), QStringLiteral("delay:300")});
        calls.append(actionCall(object));
    }
    const QString lister = ServerFixture::createInstance();
    for (int i = 0; i < 6; ++i)
        calls.append(
            postToBoard(lister, QString(), QStringLiteral("B%1").arg(i), QStringLiteral("delay:300")));
    for (QDBusPendingCall &call : calls) {
        call.waitForFinished();
        QVERIFY2(!call.isError(), qPrintable(call.error().message()));
        QCOMPARE(call.reply().arguments().value(0).toString().left(1), QStringLiteral("S"));
    }
    QCOMPARE(m_board->postings().size(), 8);
    QCOMPARE(m_board->answeringCount(QStringLiteral("mostAnswering")), 2);
}

void TestAutomationServer::aBoardHeldUpOrDownHoldsUpNoOther_data() {
    QTest::addColumn<QByteArray>("ini");        // %1: the healthy board's endpoint
    QTest::addColumn<QString>("trouble");       // of the default board: a fault on its listings, or "refuse"
    QTest::addColumn<QString>("deliveryClass"); // of the troubled board's listings

    const QByteArray oneEach("[General]\nRetryFor=0\nMaxInFlight=1\n[Board healthy]\nImportUrl=%1\n");
    QTest::newRow("a board holding a listing") << oneEach << QStringLiteral("delay:4000") << QString();
    QTest::newRow("a board refusing connections")
        << QByteArray("[General]\nRetryFor=0\nMaxInFlight=4\n[Board healthy]\nImportUrl=%1\n")
        << QStringLiteral("refuse") << QStringLiteral("notSent");
    QTest::newRow("a board answering 500")
        << QByteArray("[General]\nRetryFor=0\nMaxInFlight=4\n[Board healthy]\nImportUrl=%1\n")
        << QStringLiteral("status:500") << QStringLiteral("refused");
}

// Each board's queue, threads and failures are its own: the healthy board gets every listing, each once,
// whatever the other does meanwhile.
void TestAutomationServer::aBoardHeldUpOrDownHoldsUpNoOther() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, trouble);
    QFETCH(QString, deliveryClass);
    constexpr int Listings = 12;

    startBoardAndServer();
    BoardProcess healthy;
    QVERIFY2(healthy.start(), qPrintable(healthy.errorString()));
    QVERIFY(ServerFixture::setActivationVariable(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1")));
    QVERIFY(m_server->writeIni(
        QString::fromUtf8(ini).replace(QStringLiteral("%1"), healthy.endpointUrl()).toUtf8()));
    QVERIFY(createObject());
    if (trouble == u"refuse")
        QVERIFY(m_board->startOutage(600000, 0));
    const QString fault = trouble == u"refuse" ? QString() : trouble;

    QList<QDBusPendingCall> troubled;
    QList<QDBusPendingCall> fine;
    for (int i = 0; i < Listings; ++i) {
        troubled.append(postToBoard(m_object, QString(), QStringLiteral("T%1").arg(i), fault));
        fine.append(postToBoard(m_object, QStringLiteral("healthy"), QStringLiteral("H%1").arg(i)));
    }
    for (QDBusPendingCall &call : fine) {
        call.waitForFinished();
        QVERIFY2(!call.isError(), qPrintable(call.error().message()));
        QCOMPARE(call.reply().arguments().value(0).toString().left(1), QStringLiteral("S"));
    }
    QStringList expected;
    for (int i = 0; i < Listings; ++i)
        expected.append(QStringLiteral("H%1").arg(i));
    QStringList received = jobCodesAt(healthy);
    received.sort();
    expected.sort();
    QCOMPARE(received, expected);
    if (deliveryClass.isEmpty()) {
        // Held at its board all along: the healthy board's listings went past it.
        QVERIFY(!troubled.first().isFinished());
        return;
    }
    for (QDBusPendingCall &call : troubled) {
        call.waitForFinished();
        QVERIFY2(!call.isError(), qPrintable(call.error().message()));
        QCOMPARE(call.reply().arguments().value(0).toString(), QStringLiteral("F"));
        QCOMPARE(call.reply().arguments().value(5).toString(), deliveryClass);
    }
}

// While a board answers 503 with Retry-After, one posting at a time asks it again; the others wait their
// turn instead of each trying on its own, and every listing gets there once it is back.
void TestAutomationServer::aBoardAnswering503IsProbedOneAtATime() {
    startBoardAndServer();
    QVERIFY(m_server->writeIni("[General]\nMaxInFlight=8\nRetryFor=120\n"));
    QVERIFY(createObject());
    // Each 503 is held a while, so two requests open at once would show.
    QVERIFY(m_board->startOutage(0, 4, 300));
    QList<QDBusPendingCall> calls{postToBoard(m_object, QString(), QStringLiteral("J0"))};
    // The first try's end row is there once its 503 has come back: the board is down for the server.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_server->journalEntries().isEmpty() && m_server->journalEntries().first().ended, 30000);
    for (int i = 1; i < 8; ++i)
        calls.append(postToBoard(m_object, QString(), QStringLiteral("J%1").arg(i)));
    for (QDBusPendingCall &call : calls) {
        call.waitForFinished();
        QVERIFY2(!call.isError(), qPrintable(call.error().message()));
        QCOMPARE(call.reply().arguments().value(0).toString().left(1), QStringLiteral("S"));
    }
    QCOMPARE(m_board->answeringCount(QStringLiteral("unavailableAnswered")), 4);
    QCOMPARE(m_board->answeringCount(QStringLiteral("mostAnsweringUnavailable")), 1);
    QStringList received = jobCodesAt(*m_board);
    QCOMPARE(received.size(), 8);
    QCOMPARE(QSet<QString>(received.begin(), received.end()).size(), 8);
}

void TestAutomationServer::endingLetsPostingsInFlightFinishAndEndsTheWaiting() {
    startBoardAndServer();
    QVERIFY(m_server->writeIni("[General]\nMaxInFlight=2\n"));
    QVERIFY(createObject());
    const uint pid = ServerFixture::serverPid();
    QVERIFY(pid > 0); // kill(0, ...) would signal the test itself
    QList<QDBusPendingCall> calls;
    for (int i = 0; i < 4; ++i)
        calls.append(
            postToBoard(m_object, QString(), QStringLiteral("J%1").arg(i), QStringLiteral("delay:2000")));
    QTRY_COMPARE_WITH_TIMEOUT(m_board->postings().size(), 2, 30000);
    QVERIFY(::kill(pid_t(pid), SIGTERM) == 0);

    int posted = 0;
    for (QDBusPendingCall &call : calls) {
        call.waitForFinished();
        if (call.isError())
            QCOMPARE(call.error().name(), QStringLiteral("OrvexKelPostJob.Error.Ended"));
        else
            posted += call.reply().arguments().value(0).toString().startsWith(u'S');
    }
    QCOMPARE(posted, 2);
    QVERIFY(ServerFixture::waitUntilGone());
    QCOMPARE(m_board->postings().size(), 2);
}

void TestAutomationServer::journalThatCannotRecordSendsNothing_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("another program holds it past the busy timeout") << QStringLiteral("lock");
    QTest::newRow("the journal deleted") << QStringLiteral("delete");
    QTest::newRow("its folder deleted") << QStringLiteral("delete folder");
    QTest::newRow("a full disk") << QStringLiteral("full");
}

// An extension call's listing leaves only once its start row is on disk; the type library's Action posts
// whatever the journal does. Once the journal is back, the listing posts, and nothing is there twice.
void TestAutomationServer::journalThatCannotRecordSendsNothing() {
    QFETCH(QString, fault);
    startBoardAndServer();
    QVERIFY(createObject());
    const auto post = [this](const QString &jobCode) { return postWithOutcome(m_object, jobCode); };
    QCOMPARE(post(QStringLiteral("J1")).arguments().value(0).toString(), QStringLiteral("S1"));
    const QString journal = ServerFixture::call(m_object, ListingInterface, QStringLiteral("Journal"))
                                .arguments()
                                .value(0)
                                .toString();
    const uint pid = ServerFixture::serverPid();

    sqlite3 *other = nullptr;
    rlimit limit{};
    if (fault == u"lock") {
        QCOMPARE(sqlite3_open(QFile::encodeName(journal).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    } else if (fault == u"delete") {
        for (const char *suffix : {"", "-wal", "-shm"})
            QVERIFY(QFile::remove(journal + QLatin1StringView(suffix)));
    } else if (fault == u"delete folder") {
        QVERIFY(QDir(QFileInfo(journal).path()).removeRecursively());
    } else {
        // Past the file size limit every write fails as on a full disk.
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_FSIZE, nullptr, &limit), 0);
        const rlimit full{1, limit.rlim_max};
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_FSIZE, &full, nullptr), 0);
    }

    const QDBusMessage refused = post(QStringLiteral("J2"));
    QCOMPARE(refused.arguments().value(0).toString(), QStringLiteral("F"));
    QCOMPARE(refused.arguments().value(2).toInt(), Orvex::ErrorNumber::JournalNotRecorded);
    QVERIFY2(refused.arguments().value(3).toString().contains(QFileInfo(journal).fileName()),
             qPrintable(refused.arguments().value(3).toString()));
    QCOMPARE(jobCodesAt(*m_board), QStringList{QStringLiteral("J1")});
    const QString problem = ServerFixture::call(m_object, ListingInterface, QStringLiteral("JournalProblem"))
                                .arguments()
                                .value(0)
                                .toString();
    QVERIFY(!problem.isEmpty());
    // The type library's clients knew no journal: their Action goes to the board as it always did.
    ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Field"),
                        {QStringLiteral("JobCode"), QStringLiteral("J3")});
    QCOMPARE(
        ServerFixture::call(m_object, PostJobInterface, QStringLiteral("Action"), {QStringLiteral("Add")})
            .arguments()
            .value(0)
            .toString(),
        QStringLiteral("S2"));

    if (other) {
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    } else if (fault == u"full") {
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_FSIZE, &limit, nullptr), 0);
    }
    QCOMPARE(post(QStringLiteral("J2")).arguments().value(0).toString(), QStringLiteral("S3"));
    QCOMPARE(jobCodesAt(*m_board),
             (QStringList{QStringLiteral("J1"), QStringLiteral("J3"), QStringLiteral("J2")}));
    // The rows of the listings the board holds from extension calls, each once; a deleted journal's rows
    // were written back.
    QStringList rows;
    for (const Orvex::JournalPosting &row : m_server->journalEntries()) {
        if (row.resultCode.startsWith(u'S') && row.jobCode != u"J3")
            rows.append(row.jobCode + u' ' + row.resultCode);
    }
    QCOMPARE(rows, (QStringList{QStringLiteral("J1 S1"), QStringLiteral("J2 S3")}));
    if (fault != u"full")
        QVERIFY(m_server->logText().contains(QByteArray::number(Orvex::ErrorNumber::JournalNotRecorded)));
}

// Recorded with strace: after the start row's WAL frames are written, the WAL is synced, and only then does
// the request leave.
void TestAutomationServer::startRowIsOnDiskBeforeTheListingLeaves() {
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed (Debian package strace)");
    startBoardAndServer();
    QVERIFY(createObject());
    const auto post = [this](const QString &jobCode) {
        return postWithOutcome(m_object, jobCode).arguments().value(0).toString();
    };
    QCOMPARE(post(QStringLiteral("J1")), QStringLiteral("S1"));
    QTemporaryDir traceFolder;
    const QString trace = traceFolder.filePath(QStringLiteral("trace"));
    QProcess tracer;
    tracer.start(strace, {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-s"),
                          QStringLiteral("16"), QStringLiteral("-e"),
                          QStringLiteral("trace=pwrite64,write,fdatasync,fsync,sendto,sendmsg,writev"),
                          QStringLiteral("-o"), trace, QStringLiteral("-p"),
                          QString::number(ServerFixture::serverPid())});
    QVERIFY(tracer.waitForStarted());
    // strace says it attached once every thread is traced.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return tracer.readAllStandardError().contains("attached") || tracer.state() != QProcess::Running;
        },
        10000));
    if (tracer.state() != QProcess::Running)
        QSKIP("strace cannot attach to the server here");
    QCOMPARE(post(QStringLiteral("J2")), QStringLiteral("S2"));
    tracer.terminate();
    QVERIFY(tracer.waitForFinished(10000));

    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    qsizetype lastWalWrite = -1;
    qsizetype walSync = -1;
    qsizetype request = -1;
    for (qsizetype i = 0; i < lines.size() && request < 0; ++i) {
        const QByteArray &line = lines.at(i);
        if (line.contains("-wal>") && line.contains("pwrite64("))
            lastWalWrite = i;
        else if (line.contains("-wal>") && (line.contains("fdatasync(") || line.contains("fsync(")))
            walSync = i;
        else if (line.contains("\"POST "))
            request = i;
    }
    QVERIFY2(request > 0, "the request was not seen");
    QVERIFY2(lastWalWrite >= 0, "the start row was not seen");
    QVERIFY2(walSync > lastWalWrite, "the WAL was not synced between the start row and the request");
}

// A posting that waits for the journal's lock holds up nothing else: other objects are made, log and say
// where the journal is while it still waits.
void TestAutomationServer::otherCallsAreAnsweredWhileAPostingWaitsOnTheJournal() {
    startBoardAndServer();
    QVERIFY(createObject());
    const QString journal = ServerFixture::call(m_object, ListingInterface, QStringLiteral("Journal"))
                                .arguments()
                                .value(0)
                                .toString();
    QDBusPendingCall first = postToBoard(m_object, QString(), QStringLiteral("J0"));
    first.waitForFinished();
    QCOMPARE(first.reply().arguments().value(0).toString(), QStringLiteral("S1"));
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(journal).constData(), &other), SQLITE_OK);
    const auto unlock = qScopeGuard([&] { sqlite3_close(other); });
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    QDBusPendingCall waiting = postToBoard(m_object, QString(), QStringLiteral("J1"));
    // The calls below reach the server behind the posting, which by then waits on the lock.
    const QString second = ServerFixture::createInstance();
    QVERIFY(!second.isEmpty());
    QCOMPARE(
        ServerFixture::call(second, PostJobInterface, QStringLiteral("WriteLog"), {QStringLiteral("Named")})
            .type(),
        QDBusMessage::ReplyMessage);
    QCOMPARE(ServerFixture::call(second, ListingInterface, QStringLiteral("Journal"))
                 .arguments()
                 .value(0)
                 .toString(),
             journal);
    QVERIFY2(!waiting.isFinished(), "the posting should still wait on the journal");
    QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    waiting.waitForFinished();
    QCOMPARE(waiting.reply().arguments().value(0).toString(), QStringLiteral("S2"));
    QCOMPARE(jobCodesAt(*m_board), (QStringList{QStringLiteral("J0"), QStringLiteral("J1")}));
}

// A journal server that does not answer: what needs its row is not sent, rather than recorded in the local
// file that no other machine reads.
void TestAutomationServer::journalOnAServerIsNeverReplacedByTheLocalFile() {
    startBoardAndServer();
    QVERIFY(m_server->writeIni("[General]\r\nJournal=postgresql:///journal?host=/nonexistent\r\n"));
    QVERIFY(createObject());
    const QDBusMessage refused = postWithOutcome(m_object, QStringLiteral("J1"));
    QCOMPARE(refused.arguments().value(0).toString(), QStringLiteral("F"));
    QCOMPARE(refused.arguments().value(2).toInt(), Orvex::ErrorNumber::JournalNotRecorded);
    QVERIFY2(refused.arguments().value(3).toString().contains(QStringLiteral("Journal=")),
             qPrintable(refused.arguments().value(3).toString()));
    QCOMPARE(jobCodesAt(*m_board), QStringList());
    QVERIFY(!QFileInfo::exists(m_server->filesFolder() + QStringLiteral("/OrvexKelPostJob.sqlite3")));
}

void TestAutomationServer::postOnceChecksTheSharedJournalWithTheStartRow_data() {
    QTest::addColumn<QString>("earlier"); // an earlier posting of J1 by desk-9: its result, "-" for none yet
    QTest::addColumn<bool>("rerun");      // Since the rerun's time, else -1 as a single post sends
    QTest::addColumn<QString>("result");
    QTest::addColumn<qint32>("errorNumber");
    QTest::newRow("nothing earlier") << QString() << true << QStringLiteral("S1") << 0;
    QTest::newRow("in flight on another host")
        << QStringLiteral("-") << true << QStringLiteral("F") << Orvex::ErrorNumber::InFlightElsewhere;
    QTest::newRow("in flight, a single post")
        << QStringLiteral("-") << false << QStringLiteral("F") << Orvex::ErrorNumber::InFlightElsewhere;
    QTest::newRow("posted since the rerun's time")
        << QStringLiteral("S5") << true << QStringLiteral("F") << Orvex::ErrorNumber::AlreadyPosted;
    QTest::newRow("posted earlier today, a single post")
        << QStringLiteral("S5") << false << QStringLiteral("S1") << 0;
    QTest::newRow("failed earlier") << QStringLiteral("F") << true << QStringLiteral("S1") << 0;
}

// PostOnceToBoard against a journal on a PostgreSQL server: the server checks the listing and writes its
// start row in one step, and a listing another host is posting, or posted since the rerun's time, is not
// sent. The URI's password shows nowhere.
void TestAutomationServer::postOnceChecksTheSharedJournalWithTheStartRow() {
    QFETCH(QString, earlier);
    QFETCH(bool, rerun);
    QFETCH(QString, result);
    QFETCH(qint32, errorNumber);
    ORVEX_REQUIRE_POSTGRES();
    if (!m_postgres) {
        m_postgres.emplace();
        QVERIFY2(m_postgres->start(), qPrintable(m_postgres->errorString()));
    }
    const QString name = QStringLiteral("journal%1").arg(++m_databases);
    QVERIFY2(m_postgres->createDatabase(name), qPrintable(m_postgres->errorString()));
    // The server trusts the socket: the password is there to be hidden, not to be checked.
    const QString uri = m_postgres->uri(name) + QStringLiteral("&password=s3cret");
    if (!earlier.isEmpty()) {
        Orvex::JournalStore store;
        QString why;
        QVERIFY2(store.openUri(uri, Orvex::JournalStore::Access::Write, &why), qPrintable(why));
        Orvex::JournalPosting start;
        start.time = QDateTime::currentDateTime().addSecs(-60);
        start.processId = 77;
        start.objectPath = QStringLiteral("/OrvexKelPostJob/PostJob/1");
        start.action = QStringLiteral("Add");
        start.jobCode = QStringLiteral("J1");
        start.host = QStringLiteral("desk-9");
        const std::optional<qint64> row = store.beginDurably(start);
        QVERIFY(row);
        if (earlier != u"-")
            QVERIFY(store.complete(
                {*row, 0, start.time.addSecs(1),
                 Orvex::PostingOutcome{earlier, 200, 0, {}, {}, Orvex::DeliveryClass::Posted}, 10, 1000}));
    }
    startBoardAndServer();
    QVERIFY(m_server->writeIni("[General]\r\nJournal=" + uri.toUtf8() + "\r\nHostName=desk-7\r\n"));
    QVERIFY(createObject());
    Orvex::registerListingFieldsType();
    const Orvex::ListingFields fields{{QStringLiteral("JobCode"), QStringLiteral("J1")}};
    const qint64 since = rerun ? QDateTime::currentDateTime().addDays(-1).toMSecsSinceEpoch() : -1;
    const QDBusMessage reply =
        ServerFixture::call(m_object, ListingInterface, QStringLiteral("PostOnceToBoard"),
                            {QString(), QStringLiteral("Add"), QVariant::fromValue(fields), since});
    const QList<QVariant> arguments = reply.arguments();
    QVERIFY2(arguments.size() == 6, qPrintable(reply.errorMessage()));
    QCOMPARE(arguments.at(0).toString(), result);
    QCOMPARE(arguments.at(2).toInt(), errorNumber);
    if (errorNumber != 0) {
        QCOMPARE(arguments.at(5).toString(), QStringLiteral("notSent"));
        QVERIFY2(arguments.at(3).toString().contains(QStringLiteral("desk-9")),
                 qPrintable(arguments.at(3).toString()));
    }
    QCOMPARE(jobCodesAt(*m_board), errorNumber == 0 ? QStringList{QStringLiteral("J1")} : QStringList());
    const QString journal = ServerFixture::call(m_object, ListingInterface, QStringLiteral("Journal"))
                                .arguments()
                                .value(0)
                                .toString();
    QVERIFY2(journal.startsWith(QStringLiteral("postgresql:")) && !journal.contains(QStringLiteral("s3cret")),
             qPrintable(journal));
    // The row is the shared journal's, named for this machine.
    Orvex::JournalStore reader;
    QString why;
    QVERIFY2(reader.openUri(uri, Orvex::JournalStore::Access::Read, &why), qPrintable(why));
    QStringList hosts;
    QVERIFY(reader.read(
        {}, [&](Orvex::JournalPosting &&p) { return hosts.append(p.host), true; }, &why));
    QCOMPARE(hosts.count(QStringLiteral("desk-7")), errorNumber == 0 ? 1 : 0);
}

#include "tst_automationserver.moc"
