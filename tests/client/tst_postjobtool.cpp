#include "activitylogfile.h"
#include "boardandserver.h"
#include "files.h"
#include "journalstore.h"
#include "postgresserver.h"
#include "postjobtool.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTest>

#include <csignal>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// environment: this process's own unless given; an empty one is what env -i leaves.
ToolRun runTool(const QStringList &arguments,
                const QProcessEnvironment &environment = QProcessEnvironment::InheritFromParent,
                const QString &standardInput = QString()) {
    QProcess process;
    if (!standardInput.isEmpty())
        process.setStandardInputFile(standardInput);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORVEX_POSTJOB_EXECUTABLE), arguments);
    ToolRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        // What it said before it crashed, a sanitizer's report among it, is what tells why.
        run.err = QStringLiteral("the tool did not finish: ") + process.errorString() + u'\n' +
                  QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A bus configuration of a session bus listening at listen that knows no service at all.
QByteArray emptyBusConfig(const QString &listen) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>" +
           listen.toUtf8() +
           "</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/>\n"
           "</policy></busconfig>";
}

// Starts a dbus-daemon on config and returns its address; empty when it did not start.
QString startBus(QProcess &bus, const QString &config) {
    bus.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
              {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
               QStringLiteral("--print-address")});
    if (!bus.waitForStarted() || !QTest::qWaitFor(
                                     [&bus] {
                                         bus.waitForReadyRead(50);
                                         return bus.canReadLine();
                                     },
                                     10000))
        return QString();
    return QString::fromUtf8(bus.readLine()).trimmed();
}

QString writeFile(const QTemporaryDir &folder, const QByteArray &content,
                  const QString &name = QStringLiteral("listings.json")) {
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

// The table row of one listing, as the tool lines it up for the given job code column width.
QString tableRow(int listing, const QString &jobCode, int jobCodeWidth, const QString &result) {
    return QStringLiteral("%1  %2  %3\n").arg(listing, 7).arg(jobCode.leftJustified(jobCodeWidth), result);
}

// An unknown outcome's result: the board may have it, and where to look.
QString unknownResult(const QString &jobCode) {
    return QStringLiteral("unknown: the board may have it; check with orvex-postjob history --job ") +
           jobCode;
}

// The processes whose parent is parent: for a subreaper, also what a child that ended left behind.
QSet<pid_t> childrenOf(pid_t parent) {
    QSet<pid_t> children;
    const QByteArray parentText = QByteArray::number(parent);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so count from its end.
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after.at(1) == parentText)
            children.insert(pid_t(entry.toInt()));
    }
    return children;
}

// Four postings to two boards, where the clocks were +05:30 and -03:00.
void writeBoardsJournal(const QString &folder) {
    QVERIFY(QDir().mkpath(folder));
    Orvex::JournalStore store;
    QString why;
    QVERIFY2(store.open(folder, Orvex::JournalStore::Access::Write, &why), qPrintable(why));
    const QDateTime utc(QDate(2010, 1, 25), QTime(0, 0), Qt::UTC);
    const struct {
        QString board;
        QString jobCode;
        QDateTime time;
        QString result;
        int status;
        QString host;
    } postings[] = {
        {u"default"_s, u"J1"_s, utc.addSecs(3 * 3600 + 1800).toOffsetFromUtc(19800), u"S11"_s, 200,
         u"pune-1"_s},
        {u"north"_s, u"J1"_s, utc.addSecs(3 * 3600 + 1860).toOffsetFromUtc(19800), u"F"_s, 500, u"pune-1"_s},
        {u"north"_s, u"J1"_s, utc.addSecs(12 * 3600 + 120).toOffsetFromUtc(-10800), u"S12"_s, 200,
         u"recife-2"_s},
        {u"default"_s, u"J2"_s, utc.addSecs(12 * 3600 + 180).toOffsetFromUtc(-10800), QString(), 0,
         u"recife-2"_s},
    };
    for (const auto &posting : postings) {
        Orvex::JournalPosting start;
        start.time = posting.time;
        start.board = posting.board;
        start.objectPath = u"/o/1"_s;
        start.action = u"Add"_s;
        start.jobCode = posting.jobCode;
        start.host = posting.host;
        const std::optional<qint64> row = store.beginDurably(start);
        QVERIFY(row);
        const Orvex::DeliveryClass delivery =
            posting.result.startsWith(u'S') ? Orvex::DeliveryClass::Posted : Orvex::DeliveryClass::Refused;
        if (!posting.result.isEmpty())
            QVERIFY(store.complete({*row,
                                    0,
                                    posting.time.addSecs(1),
                                    {posting.result, posting.status, 0, {}, {}, delivery},
                                    10,
                                    1000}));
    }
}

} // namespace

class TestPostJobTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void postsFieldsAndPrintsTable();
    void postsListingsFile();
    void failedListingSetsExitStatus();
    void interruptStopsAfterTheListingInProgress_data();
    void interruptStopsAfterTheListingInProgress();
    void secondInterruptQuitsAtOnce_data();
    void secondInterruptQuitsAtOnce();
    void interruptOnATerminalWithoutSessionBus_data();
    void interruptOnATerminalWithoutSessionBus();
    void rerunPostsOnlyWhatDidNotGetS_data();
    void rerunPostsOnlyWhatDidNotGetS();
    void singlePostWarnsOfAnEarlierS();
    void firstRerunAfterAnUpgradeSkipsWhatTheDaysRecord();
    void maxFailuresStopsTheBatch_data();
    void maxFailuresStopsTheBatch();
    void jsonLinesAsEachListingCompletes();
    void historyReadsBackWhatWasPosted();
    void postsInProcessWithoutABusThatAnswers_data();
    void postsInProcessWithoutABusThatAnswers();
    void postingInItsOwnProcessSyncsTheJournalOnce();
    void refusesWithoutAHome_data();
    void refusesWithoutAHome();
    void postsToEveryBoard_data();
    void postsToEveryBoard();
    void postsASpreadsheetAsItExports_data();
    void postsASpreadsheetAsItExports();
    void batchNeedsTheJournal_data();
    void batchNeedsTheJournal();
    void batchStopsWhereTheJournalStops_data();
    void batchStopsWhereTheJournalStops();
    void concurrentBatchesPostEveryListingOnce_data();
    void concurrentBatchesPostEveryListingOnce();
    void listingOfAKilledServerIsUnknown();
    void previewPostsNothing();
    void refusesBadInput_data();
    void refusesBadInput();
    void reportsMissingServer();
    void needsARegisteredServerWithoutABus();
    void logWritesRecord_data();
    void logWritesRecord();
    void helpOnEveryCommand_data();
    void helpOnEveryCommand();
    void showsProgressOnTerminal();
    void bashCompletionAsksTheTool_data();
    void bashCompletionAsksTheTool();
    void configShowsAndSets_data();
    void configShowsAndSets();
    void historyReadsTheDaysLog_data();
    void historyReadsTheDaysLog();

private:
    // Writes postings into the server's journal, daysAgo days back: each listing's start, and its end
    // with result ("F/unknown" for a result and its class) unless result is empty.
    void writeJournal(int daysAgo, const QList<std::pair<QString, QString>> &actionAndJobCode,
                      const QStringList &results);
    // How often the board got each job code; fails the test for a code posted twice or not expected.
    QHash<QString, int> postedOnce(const QSet<QString> &expected);
    // Action and job code of each listing the board got, in order.
    QStringList postedListings();
    // Starts the tool on held + 1 listings, J1, J2, ..., and returns once the board holds the first held
    // ones (as many in flight), whose replies it keeps back for delayMs.
    void startWhileTheBoardHoldsJ1(QProcess &tool, int delayMs, int held = 1);
    // The URI of an empty journal database on the one PostgreSQL server of these tests, started on first
    // use; empty when it could not start.
    QString emptySharedJournal();

    // This process's environment without a session bus, as under cron or ssh: the tool posts in its own
    // process, and reaches the board as the server would.
    QProcessEnvironment withoutABus();
    // Another machine with home in its own: a server registered there whose folder holds ini (its
    // HostName= made desk-b), and no session bus.
    QProcessEnvironment anotherHost(const QTemporaryDir &home, QByteArray ini);

    BoardAndServer m_session;
    std::optional<PostgresServer> m_postgres;
    int m_databases = 0;
    QTemporaryDir m_files;
};

QProcessEnvironment TestPostJobTool::withoutABus() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_files.path());
    environment.insert(QStringLiteral("http_proxy"), m_session.board().proxyUrl());
    return environment;
}

QProcessEnvironment TestPostJobTool::anotherHost(const QTemporaryDir &home, QByteArray ini) {
    const QString program = home.filePath(u"program"_s);
    const QString services = home.filePath(u".local/share/dbus-1/services"_s);
    [&] {
        QVERIFY(home.isValid() && QDir().mkpath(program) && QDir().mkpath(services));
        QVERIFY(!writeFile(home, ini.replace("HostName=desk-a", "HostName=desk-b"),
                           u"program/OrvexKelPostJob.ini"_s)
                     .isEmpty());
        QVERIFY(!writeFile(home,
                           "[D-BUS Service]\nName=OrvexKelPostJob.PostJob\nExec=" +
                               QFile::encodeName(program) + "/orvex-postjob-server\n",
                           u".local/share/dbus-1/services/OrvexKelPostJob.PostJob.service"_s)
                     .isEmpty());
    }();
    QProcessEnvironment environment = withoutABus();
    environment.insert(u"HOME"_s, home.path());
    for (const auto &[name, folder] :
         {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
          std::pair{"XDG_STATE_HOME", ".local/state"}, std::pair{"XDG_CACHE_HOME", ".cache"},
          std::pair{"XDG_RUNTIME_DIR", "."}, std::pair{"XDG_DATA_DIRS", "none"}})
        environment.insert(QLatin1StringView(name), home.filePath(QLatin1StringView(folder)));
    return environment;
}

void TestPostJobTool::writeJournal(int daysAgo, const QList<std::pair<QString, QString>> &actionAndJobCode,
                                   const QStringList &results) {
    Orvex::JournalStore journal;
    QString why;
    QVERIFY2(journal.open(m_session.server().programFolder(), Orvex::JournalStore::Access::Write, &why),
             qPrintable(why));
    // Within the day, and before now.
    const QDate day = QDate::currentDate().addDays(-daysAgo);
    QDateTime time(day, QTime(0, 0, 1));
    if (daysAgo == 0)
        time = std::max(time, QDateTime::currentDateTime().addSecs(-60));
    for (qsizetype i = 0; i < actionAndJobCode.size(); ++i) {
        Orvex::JournalPosting start;
        start.time = time;
        start.processId = 4242;
        start.objectPath = QStringLiteral("/OrvexKelPostJob/PostJob/1");
        start.callSerial = i + 1;
        start.action = actionAndJobCode.at(i).first;
        start.jobCode = actionAndJobCode.at(i).second;
        const std::optional<qint64> row = journal.beginDurably(start);
        QVERIFY(row);
        if (results.at(i).isEmpty())
            continue;
        // "result/class", the class "posted" or "refused" when left out.
        const QStringList parts = results.at(i).split(u'/');
        const Orvex::DeliveryClass deliveryClass =
            parts.size() > 1               ? *Orvex::deliveryClassFromName(parts.at(1))
            : parts.at(0).startsWith(u'S') ? Orvex::DeliveryClass::Posted
                                           : Orvex::DeliveryClass::Refused;
        QVERIFY(journal.complete({*row, 0, time, {parts.at(0), 200, 0, {}, {}, deliveryClass}, 0, 0}));
    }
}

QStringList TestPostJobTool::postedListings() {
    QStringList posted;
    for (const QJsonObject &posting : m_session.board().postings()) {
        QString jobCode;
        for (const auto &[name, value] : BoardProcess::fieldsOf(posting)) {
            if (name == QLatin1StringView("JobCode"))
                jobCode = value;
        }
        posted.append(posting.value(QStringLiteral("action")).toString() + u' ' + jobCode);
    }
    return posted;
}

void TestPostJobTool::startWhileTheBoardHoldsJ1(QProcess &tool, int delayMs, int held) {
    // With more than one held, the board takes them side by side.
    if (held > 1)
        QVERIFY(m_session.server().writeIni(
            QStringLiteral("[General]\r\nMaxInFlight=%1\r\n").arg(held).toUtf8()));
    QJsonArray listings;
    for (int i = 1; i <= held + 1; ++i) {
        QJsonArray fields{QJsonArray{QStringLiteral("JobCode"), QStringLiteral("J%1").arg(i)}};
        if (i <= held)
            fields.append(QJsonArray{QStringLiteral("BoardFault"), QStringLiteral("delay:%1").arg(delayMs)});
        listings.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("Add")},
                                    {QStringLiteral("fields"), fields}});
    }
    const QString path = writeFile(m_files, QJsonDocument(listings).toJson());
    tool.start(QStringLiteral(ORVEX_POSTJOB_EXECUTABLE),
               {QStringLiteral("post"), QStringLiteral("--file"), path});
    QVERIFY(tool.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(m_session.board().postings().size(), held, 20000);
}

void TestPostJobTool::init() {
    QString error;
    QVERIFY2(m_session.start(&error), qPrintable(error));
    QVERIFY(m_files.isValid());
    // The tool finds the server's journal the way a user's does, through the registered service file.
    const QString services = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/dbus-1/services");
    QVERIFY(QDir().mkpath(services));
    QFile service(services + QStringLiteral("/OrvexKelPostJob.PostJob.service"));
    QVERIFY(service.open(QIODevice::WriteOnly | QIODevice::Truncate));
    service.write("[D-BUS Service]\nName=OrvexKelPostJob.PostJob\nExec=" +
                  QFile::encodeName(m_session.server().programFolder()) + "/OrvexKelPostJob\n");
}

void TestPostJobTool::cleanup() {
    // The tool releases its object, so its server must be gone once it has exited.
    QVERIFY2(m_session.end(), "the tool left its server running");
}

void TestPostJobTool::postsFieldsAndPrintsTable() {
    const ToolRun run =
        runTool({QStringLiteral("post"), QStringLiteral("--action"), QStringLiteral("Add"),
                 QStringLiteral("--field"), QStringLiteral("JobCode=J1"), QStringLiteral("-f"),
                 QStringLiteral("Query=a=b"), QStringLiteral("--field"), QStringLiteral("Note=")});
    QCOMPARE(run.err, QString()); // no progress line into a pipe
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Listing  JobCode  Result\n") +
                          tableRow(1, QStringLiteral("J1"), 7, QStringLiteral("S4711")));
    const QList<std::pair<QString, QString>> expected{{QStringLiteral("JobCode"), QStringLiteral("J1")},
                                                      {QStringLiteral("Query"), QStringLiteral("a=b")},
                                                      {QStringLiteral("Note"), QString()}};
    QCOMPARE(BoardProcess::fieldsOf(m_session.board().postings().constFirst()), expected);
}

void TestPostJobTool::postsListingsFile() {
    const QString path = writeFile(m_files, R"([
        {"action": "Add", "fields": [["JobCode", "LONG-CODE-1"], ["Title", "R&D"]]},
        {"action": "Add", "fields": [{"name": "Title", "value": "no code"}]}
    ])");
    const ToolRun run = runTool({QStringLiteral("post"), QStringLiteral("--file"), path});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Listing  JobCode      Result\n") +
                          tableRow(1, QStringLiteral("LONG-CODE-1"), 11, QStringLiteral("S4711")) +
                          tableRow(2, QString(), 11, QStringLiteral("S4712")));
    const QList<QJsonObject> postings = m_session.board().postings();
    QCOMPARE(postings.size(), 2);
    QCOMPARE(BoardProcess::fieldsOf(postings.at(1)),
             (QList<std::pair<QString, QString>>{{QStringLiteral("Title"), QStringLiteral("no code")}}));
}

void TestPostJobTool::failedListingSetsExitStatus() {
    // An "F" does not stop the listings after it, but the run as a whole has failed.
    const QString path = writeFile(m_files, R"([
        {"action": "Add", "fields": [["JobCode", "J1"]]},
        {"action": "Add", "fields": [["JobCode", "J2"], ["BoardFault", "failure"]]},
        {"action": "Add", "fields": [["JobCode", "J3"]]}
    ])");
    const ToolRun run = runTool({QStringLiteral("post"), QStringLiteral("--file"), path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.endsWith(tableRow(1, QStringLiteral("J1"), 7, QStringLiteral("S4711")) +
                              tableRow(2, QStringLiteral("J2"), 7,
                                       QStringLiteral("F the board refused it: success=0&error=rejected")) +
                              tableRow(3, QStringLiteral("J3"), 7, QStringLiteral("S4712"))),
             qPrintable(run.out));
    QCOMPARE(m_session.board().postings().size(), 3);
}

void TestPostJobTool::interruptStopsAfterTheListingInProgress_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("toolSeesSettings");
    QTest::newRow("Ctrl-C") << int(SIGINT) << 1 << true;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1 << true;
    QTest::newRow("SIGHUP of a closed terminal") << int(SIGHUP) << 1 << true;
    // The server alone knows its limit: the tool keeps that many out, and no more wait in the server.
    QTest::newRow("Ctrl-C with two in flight, MaxInFlight=2 in settings only the server reads")
        << int(SIGINT) << 2 << false;
}

void TestPostJobTool::interruptStopsAfterTheListingInProgress() {
    QFETCH(int, signal);
    QFETCH(int, held);
    QFETCH(bool, toolSeesSettings);
    // Unregistered, the server is still started by the bus, but the tool cannot find its folder.
    if (!toolSeesSettings)
        QVERIFY(QFile::remove(qEnvironmentVariable("XDG_DATA_HOME") +
                              QStringLiteral("/dbus-1/services/OrvexKelPostJob.PostJob.service")));
    // The board holds the first replies back, so the interrupt arrives while those listings are out.
    QProcess tool;
    startWhileTheBoardHoldsJ1(tool, 4000, held);
    if (QTest::currentTestFailed())
        return;
    ::kill(static_cast<pid_t>(tool.processId()), signal);
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), int(Orvex::PostJobTool::Interrupted));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    // Those out finish with their S, whatever their order; the one after them is not posted.
    QVERIFY2(out.endsWith(
                 tableRow(held + 1, QStringLiteral("J%1").arg(held + 1), 7, QStringLiteral("(not posted)"))),
             qPrintable(out));
    QVERIFY2(out.count(QStringLiteral("  S47")) == held, qPrintable(out + err));
    QVERIFY2(err.contains(QStringLiteral("interrupted")), qPrintable(err));
    QCOMPARE(m_session.board().postings().size(), held);
    // Side by side, as many as the server takes.
    QCOMPARE(m_session.board().answeringCount(QStringLiteral("mostAnswering")), held);
    // cleanup() checks that the object was released and the server has ended.
}

void TestPostJobTool::secondInterruptQuitsAtOnce_data() {
    QTest::addColumn<int>("held");
    QTest::addColumn<bool>("onBus"); // else without a session bus, in the tool's own process
    QTest::newRow("one listing in flight") << 1 << true;
    QTest::newRow("two listings in flight") << 2 << true;
    QTest::newRow("two listings in flight without a session bus") << 2 << false;
}

void TestPostJobTool::secondInterruptQuitsAtOnce() {
    QFETCH(int, held);
    QFETCH(bool, onBus);
    QProcess tool;
    if (!onBus)
        tool.setProcessEnvironment(withoutABus());
    startWhileTheBoardHoldsJ1(tool, 60000, held);
    if (QTest::currentTestFailed())
        return;
    ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT((err += tool.readAllStandardError()).contains("interrupt again"),
                              err.constData(), 10000);
    ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
    // Long before the board answers: the tool does not wait for the listings out, but still names them.
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), int(Orvex::PostJobTool::Interrupted));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    for (int i = 1; i <= held; ++i) {
        const QString jobCode = QStringLiteral("J%1").arg(i);
        QVERIFY2(out.contains(tableRow(i, jobCode, 7, unknownResult(jobCode))), qPrintable(out));
    }
    QCOMPARE(out.count(QStringLiteral("Listing  JobCode")), 1);
    if (onBus) {
        // The server still runs the exchanges; cleanup() waits for it to end with the board's reply.
        QVERIFY(ServerFixture::signalServer(SIGKILL));
        return;
    }
    // The exchanges ended with the tool: the journal says what the rows said, so a rerun holds them back.
    const ToolRun history = runTool({QStringLiteral("history"), QStringLiteral("--json")});
    const QJsonArray postings = QJsonDocument::fromJson(history.out.toUtf8()).array();
    QCOMPARE(postings.size(), held);
    for (const QJsonValue &posting : postings)
        QCOMPARE(posting[u"result"].toString(), QStringLiteral("unknown"));
}

void TestPostJobTool::interruptOnATerminalWithoutSessionBus_data() {
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("journal"); // job code and result of each posting the journal holds
    QTest::newRow("Ctrl-C finishes the listing in flight")
        << false
        << QStringList{tableRow(1, QStringLiteral("J1"), 7, QStringLiteral("S4711")),
                       tableRow(2, QStringLiteral("J2"), 7, QStringLiteral("S4712")),
                       tableRow(3, QStringLiteral("J3"), 7, QStringLiteral("(not posted)")),
                       tableRow(4, QStringLiteral("J4"), 7, QStringLiteral("(not posted)"))}
        << QStringList{QStringLiteral("J1 S4711"), QStringLiteral("J2 S4712")};
    // The board has J2, but its end died with the process: a rerun holds it back as unknown.
    QTest::newRow("SIGKILL of the tool")
        << true << QStringList{tableRow(1, QStringLiteral("J1"), 7, QStringLiteral("S4711"))}
        << QStringList{QStringLiteral("J1 S4711"), QStringLiteral("J2 unknown")};
}

void TestPostJobTool::interruptOnATerminalWithoutSessionBus() {
    QFETCH(bool, killed);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, journal);
    // No session bus, as under ssh or cron: the tool posts in its own process, where the terminal's Ctrl-C
    // reaches the engine's exchanges too; they must finish all the same.
    QProcessEnvironment environment = withoutABus();
    environment.insert(QStringLiteral("XDG_STATE_HOME"),
                       QFileInfo(m_session.server().userFilesFolder()).path());
    const QString path = writeFile(m_files, R"([
        {"action": "Add", "fields": [["JobCode", "J1"]]},
        {"action": "Add", "fields": [["JobCode", "J2"], ["BoardFault", "delay:4000"]]},
        {"action": "Add", "fields": [["JobCode", "J3"]]},
        {"action": "Add", "fields": [["JobCode", "J4"]]}
    ])");
    // What the tool leaves behind when it ends becomes this process's child, where it can be seen.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    const auto notSubreaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
    const QSet<pid_t> childrenBefore = childrenOf(::getpid());

    // script(1) runs the tool on a pseudo-terminal: a Ctrl-C typed there is the terminal's SIGINT to its
    // foreground process group, not a signal sent to one process.
    QProcess terminal;
    terminal.setProcessEnvironment(environment);
    terminal.start(
        QStringLiteral("script"),
        {QStringLiteral("-qefc"),
         QStringLiteral("exec '%1' post --file '%2'").arg(QStringLiteral(ORVEX_POSTJOB_EXECUTABLE), path),
         QStringLiteral("/dev/null")});
    QVERIFY(terminal.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(m_session.board().postings().size(), 2, 20000);
    if (killed) {
        const QSet<pid_t> tool = childrenOf(pid_t(terminal.processId()));
        QCOMPARE(tool.size(), 1);
        ::kill(*tool.cbegin(), SIGKILL);
    } else {
        terminal.write("\x03");
    }
    QVERIFY(terminal.waitForFinished(30000));
    if (!killed)
        QCOMPARE(terminal.exitCode(), int(Orvex::PostJobTool::Interrupted));

    // J2 was in flight; nothing else is unknown.
    // What the terminal showed, without the progress line's carriage returns and erasures.
    const QString shown =
        QString::fromUtf8(terminal.readAllStandardOutput()).remove(QStringLiteral("\r\x1b[K")).remove(u'\r');
    for (const QString &row : std::as_const(rows))
        QVERIFY2(shown.contains(row), qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral("unknown")), qPrintable(shown));
    QCOMPARE(postedListings(), (QStringList{QStringLiteral("Add J1"), QStringLiteral("Add J2")}));
    // The journal the server keeps, as the server would have left it.
    const ToolRun history = runTool({QStringLiteral("history"), QStringLiteral("--json")});
    QStringList recorded;
    for (const QJsonValue &posting : QJsonDocument::fromJson(history.out.toUtf8()).array())
        recorded.append(posting[u"jobCode"].toString() + u' ' + posting[u"result"].toString());
    recorded.sort();
    QCOMPARE(recorded, journal);
    // Nothing the tool started outlives it.
    QSet<pid_t> leftBehind;
    const bool allGone = QTest::qWaitFor(
        [&] {
            leftBehind = childrenOf(::getpid()) - childrenBefore;
            // An adopted process that has ended is reaped here, and so not left behind.
            leftBehind.removeIf([](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
            return leftBehind.isEmpty();
        },
        10000);
    for (const pid_t pid : std::as_const(leftBehind)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    QVERIFY2(allGone, qPrintable(QStringLiteral("%1 process(es) left behind").arg(leftBehind.size())));
}

void TestPostJobTool::rerunPostsOnlyWhatDidNotGetS_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("posted");
    QTest::addColumn<int>("exitCode");

    const QString j2 = QStringLiteral("Add J2");
    const QString j3 = QStringLiteral("Add J3");
    const QString j4 = QStringLiteral("Add J4");
    const QString j5 = QStringLiteral("Add J5");
    const QString update = QStringLiteral("Update J1");
    // J1 got S today and was started again since without an end, J2's posting has no end, J5 ended
    // unknown, J3 got F, J4 got S at 00:00:01 ten days ago; J1 updated is another posting.
    QTest::newRow("S skipped, unknown held back")
        << QStringList() << QStringList{j3, j4, update} << int(Orvex::PostJobTool::SomeUnknown);
    QTest::newRow("unknown sent again when asked")
        << QStringList{QStringLiteral("--resend-unknown")} << QStringList{j2, j3, j4, j5, update} << 0;
    QTest::newRow("an S older than --since is posted again")
        << QStringList{QStringLiteral("--since"), QStringLiteral("10"), QStringLiteral("--resend-unknown")}
        << QStringList{j2, j3, j4, j5, update} << 0;
    QTest::newRow("a longer look back")
        << QStringList{QStringLiteral("--since"), QStringLiteral("11"), QStringLiteral("--resend-unknown")}
        << QStringList{j2, j3, j5, update} << 0;
    QTest::newRow("force posts everything")
        << QStringList{QStringLiteral("--force")}
        << QStringList{QStringLiteral("Add J1"), j2, j3, j4, j5, update} << 0;
}

void TestPostJobTool::rerunPostsOnlyWhatDidNotGetS() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, posted);
    QFETCH(int, exitCode);

    writeJournal(
        0,
        {{QStringLiteral("Add"), QStringLiteral("J1")},
         {QStringLiteral("Add"), QStringLiteral("J2")},
         {QStringLiteral("Add"), QStringLiteral("J3")},
         {QStringLiteral("Add"), QStringLiteral("J5")},
         {QStringLiteral("Add"), QStringLiteral("J1")}},
        {QStringLiteral("S11"), QString(), QStringLiteral("F"), QStringLiteral("F/unknown"), QString()});
    writeJournal(10, {{QStringLiteral("Add"), QStringLiteral("J4")}}, {QStringLiteral("S12")});
    const QString path = writeFile(m_files, R"([
        {"action": "Add", "fields": [["JobCode", "J1"]]},
        {"action": "Add", "fields": [["JobCode", "J2"]]},
        {"action": "Add", "fields": [["JobCode", "J3"]]},
        {"action": "Add", "fields": [["JobCode", "J4"]]},
        {"action": "Add", "fields": [["JobCode", "J5"]]},
        {"action": "Update", "fields": [["JobCode", "J1"]]}
    ])");
    const ToolRun run =
        runTool(QStringList{QStringLiteral("post"), QStringLiteral("--file"), path} + options);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err + run.out));
    QCOMPARE(postedListings(), posted);
    if (!posted.contains(QStringLiteral("Add J1"))) {
        QVERIFY2(run.out.contains(
                     tableRow(1, QStringLiteral("J1"), 7, QStringLiteral("skipped (S11 on ")).chopped(1)),
                 qPrintable(run.out));
        QVERIFY2(run.err.contains(QStringLiteral(": skipped ")), qPrintable(run.err));
    }
    // Six rows in listing order, whatever was skipped.
    QCOMPARE(run.out.count(u'\n'), 7);
}

void TestPostJobTool::singlePostWarnsOfAnEarlierS() {
    writeJournal(0, {{QStringLiteral("Add"), QStringLiteral("J1")}}, {QStringLiteral("S11")});
    const ToolRun run = runTool({QStringLiteral("post"), QStringLiteral("-a"), QStringLiteral("Add"),
                                 QStringLiteral("-f"), QStringLiteral("JobCode=J1")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains(QStringLiteral("J1 got S11 today")), qPrintable(run.err));
    QCOMPARE(postedListings(), QStringList{QStringLiteral("Add J1")});
}

void TestPostJobTool::maxFailuresStopsTheBatch_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("posted");
    QTest::addColumn<int>("notPosted");
    QTest::addColumn<QStringList>("said"); // in the stop message
    QTest::addColumn<QString>("notSaid");
    QTest::addColumn<QByteArray>("mendedIni"); // for a rerun that completes the batch; empty: none

    const QString down = QStringLiteral("status:503");
    const QString refused = QStringLiteral("failure");
    const QString advice = QStringLiteral("RetryFor= in the settings lets the server wait out an outage");
    const QStringList two{QStringLiteral("2")};
    QTest::newRow("failures in a row of a board that is down")
        << QStringList{down, down, QString(), QString()} << QByteArray() << two << 2 << 2
        << QStringList{QStringLiteral("board default: stopped after 2 failures in a row"), advice}
        << QString() << QByteArray();
    QTest::newRow("an S between them starts the count again")
        << QStringList{down, QString(), down, QString()} << QByteArray() << two << 4 << 0 << QStringList()
        << QString() << QByteArray();
    QTest::newRow("refusals of the listing itself do not count")
        << QStringList{refused, refused, refused, QString()} << QByteArray() << two << 4 << 0 << QStringList()
        << QString() << QByteArray();
    QTest::newRow("0 never stops") << QStringList{down, down, down, QString()} << QByteArray()
                                   << QStringList{QStringLiteral("0")} << 4 << 0 << QStringList() << QString()
                                   << QByteArray();
    // Advice to set what is set already would send the reader looking for a mistake. With 500, which the
    // server does not try again whatever RetryFor says, the board counts each listing once.
    QTest::newRow("a RetryFor already set is named instead of advised")
        << QStringList{QStringLiteral("status:500"), QStringLiteral("status:500"), QString(), QString()}
        << QByteArray("[General]\r\nRetryFor=1\r\n") << two << 2 << 2
        << QStringList{QStringLiteral("up to RetryFor=1 seconds")} << advice << QByteArray();
    // A board that refuses connections (loopback, a port where nothing listens) stops its own listings
    // alone; the rerun once it is back posts those, and nothing twice.
    const QByteArray boardDown("[Board B]\r\nImportUrl=https://127.0.0.1:1/cgi-bin/importJobs_xml.cgi\r\n");
    QTest::newRow("a board that is down stops only its own listings")
        << QStringList(6, QString()) << boardDown
        << QStringList{QStringLiteral("2"), QStringLiteral("--board"), QStringLiteral("default"),
                       QStringLiteral("--board"), QStringLiteral("B")}
        << 6 << 4
        << QStringList{QStringLiteral("board B: stopped after 2 failures in a row"),
                       QStringLiteral("4 of its listing(s) were not posted, and a rerun")}
        << QStringLiteral("board default") << QByteArray("[Board B]\r\n");
}

void TestPostJobTool::maxFailuresStopsTheBatch() {
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, options);
    QFETCH(int, posted);
    QFETCH(int, notPosted);
    QFETCH(QStringList, said);
    QFETCH(QString, notSaid);
    QFETCH(QByteArray, mendedIni);

    QJsonArray listings;
    QSet<QString> jobCodes;
    for (qsizetype i = 0; i < faults.size(); ++i) {
        jobCodes.insert(QStringLiteral("J%1").arg(i + 1));
        QJsonArray fields{QJsonArray{QStringLiteral("JobCode"), QStringLiteral("J%1").arg(i + 1)}};
        if (!faults.at(i).isEmpty())
            fields.append(QJsonArray{QStringLiteral("BoardFault"), faults.at(i)});
        listings.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("Add")},
                                    {QStringLiteral("fields"), fields}});
    }
    if (!ini.isEmpty())
        QVERIFY(m_session.server().writeIni(ini));
    const QString path = writeFile(m_files, QJsonDocument(listings).toJson());
    const QStringList arguments = QStringList{QStringLiteral("post"), QStringLiteral("--file"), path,
                                              QStringLiteral("--max-failures")} +
                                  options;
    const ToolRun run = runTool(arguments);
    QVERIFY2(run.exitCode == int(Orvex::PostJobTool::SomeFailed), qPrintable(run.err));
    QCOMPARE(m_session.board().postings().size(), posted);
    QVERIFY2(run.out.count(QStringLiteral("(not posted: --max-failures reached)")) == notPosted,
             qPrintable(run.out));
    for (const QString &words : std::as_const(said))
        QVERIFY2(run.err.contains(words), qPrintable(run.err));
    QVERIFY2(notSaid.isEmpty() || !run.err.contains(notSaid), qPrintable(run.err));
    if (mendedIni.isEmpty())
        return;

    // The board is back: the same command posts what it lacks, and what got "S" nowhere again.
    QVERIFY(m_session.server().writeIni(mendedIni));
    const ToolRun rerun = runTool(arguments);
    QVERIFY2(rerun.exitCode == 0, qPrintable(rerun.err + rerun.out));
    QHash<QString, int> perJobCode;
    for (const QJsonObject &posting : m_session.board().postings())
        ++perJobCode[BoardProcess::fieldsOf(posting).constFirst().second];
    QCOMPARE(QSet<QString>(perJobCode.keyBegin(), perJobCode.keyEnd()), jobCodes);
    for (auto it = perJobCode.cbegin(); it != perJobCode.cend(); ++it)
        QVERIFY2(it.value() == 2,
                 qPrintable(QStringLiteral("%1 posted %2 times").arg(it.key()).arg(it.value())));
}

void TestPostJobTool::jsonLinesAsEachListingCompletes() {
    const QString path = writeFile(m_files, R"([
        {"action": "Add", "fields": [["JobCode", "J1"]]},
        {"action": "Add", "fields": [["JobCode", "J2"], ["BoardFault", "status:500"]]}
    ])");
    const ToolRun run =
        runTool({QStringLiteral("post"), QStringLiteral("--json"), QStringLiteral("--file"), path});
    QCOMPARE(run.exitCode, int(Orvex::PostJobTool::SomeFailed));
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines.at(0).toUtf8()).object();
    const QJsonObject second = QJsonDocument::fromJson(lines.at(1).toUtf8()).object();
    QCOMPARE(first.value(QStringLiteral("jobCode")).toString(), QStringLiteral("J1"));
    QCOMPARE(first.value(QStringLiteral("result")).toString(), QStringLiteral("S4711"));
    QCOMPARE(first.value(QStringLiteral("jobId")).toString(), QStringLiteral("4711"));
    QCOMPARE(second.value(QStringLiteral("listing")).toInt(), 2);
    QCOMPARE(second.value(QStringLiteral("result")).toString(), QStringLiteral("F"));
    QVERIFY(
        QDateTime::fromString(second.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs).isValid());
}

void TestPostJobTool::historyReadsBackWhatWasPosted() {
    // The third reply holds a line forged to look like a log record of a posting that never happened.
    const QString path = writeFile(m_files, R"([
        {"action": "Add", "fields": [["JobCode", "J1"]]},
        {"action": "Add", "fields": [["JobCode", "J2"], ["BoardFault", "status:500"]]},
        {"action": "Add", "fields": [["JobCode", "J3"],
            ["BoardFault", "status:200:success=0\n\"1/1/2010 1:00:00 AM\",\"Add\",\"FAKE\",\"\"\n"]]},
        {"action": "Add", "fields": [["JobCode", "J4"]]}
    ])");
    const ToolRun post = runTool({QStringLiteral("post"), QStringLiteral("--file"), path});
    QCOMPARE(post.exitCode, int(Orvex::PostJobTool::SomeFailed));
    // Each F says why, from the call's own reply.
    QVERIFY2(post.out.endsWith(
                 tableRow(1, QStringLiteral("J1"), 7, QStringLiteral("S4711")) +
                 tableRow(2, QStringLiteral("J2"), 7, QStringLiteral("F HTTP status 500")) +
                 // The board's words, on one line: the forged record is no row.
                 tableRow(3, QStringLiteral("J3"), 7,
                          QStringLiteral(R"(F the board refused it: success=0\n"1/1/2010 1:00:00 AM",)"
                                         R"("Add","FAKE","")")) +
                 tableRow(4, QStringLiteral("J4"), 7, QStringLiteral("S4712"))),
             qPrintable(post.out));
    QVERIFY(ServerFixture::waitUntilGone());
    QVERIFY(m_session.server().logText().contains("FAKE"));

    const ToolRun history = runTool({QStringLiteral("history"), QStringLiteral("--json")});
    QVERIFY2(history.exitCode == 0, qPrintable(history.err));
    const QJsonArray postings = QJsonDocument::fromJson(history.out.toUtf8()).array();
    QStringList shown;
    for (const QJsonValue &posting : postings) {
        const QJsonObject object = posting.toObject();
        shown.append(QStringList{object.value(QStringLiteral("jobCode")).toString(),
                                 object.value(QStringLiteral("result")).toString(),
                                 QString::number(object.value(QStringLiteral("httpStatus")).toInt())}
                         .join(u' '));
    }
    QCOMPARE(shown, (QStringList{QStringLiteral("J1 S4711 200"), QStringLiteral("J2 F 500"),
                                 QStringLiteral("J3 F 200"), QStringLiteral("J4 S4712 200")}));

    // Run again, the file skips what got S and posts the rest.
    const ToolRun rerun = runTool({QStringLiteral("post"), QStringLiteral("--file"), path});
    QCOMPARE(rerun.exitCode, int(Orvex::PostJobTool::SomeFailed));
    QCOMPARE(postedListings().mid(4), (QStringList{QStringLiteral("Add J2"), QStringLiteral("Add J3")}));
}

void TestPostJobTool::postsInProcessWithoutABusThatAnswers_data() {
    QTest::addColumn<QString>("bus");     // what stands where the session bus would be
    QTest::addColumn<QString>("message"); // what the tool says of it; empty: nothing at all

    QTest::newRow("none, and no dbus-daemon in PATH") << QStringLiteral("none") << QString();
    QTest::newRow("env -i with HOME alone, as a crontab") << QStringLiteral("env -i") << QString();
    QTest::newRow("nothing listening at the address")
        << QStringLiteral("gone") << QStringLiteral("nothing listens at the session bus address");
    QTest::newRow("a stopped user bus")
        << QStringLiteral("stopped") << QStringLiteral("has not answered within");
    QTest::newRow("a stopped bus named by the address")
        << QStringLiteral("stopped address") << QStringLiteral("Mend or unset DBUS_SESSION_BUS_ADDRESS");
    QTest::newRow("another account's socket as the user bus")
        << QStringLiteral("foreign") << QStringLiteral("belongs to another account");
}

void TestPostJobTool::postsInProcessWithoutABusThatAnswers() {
    QFETCH(QString, bus);
    QFETCH(QString, message);
    // Neither waited on for ever nor handed to libdbus: the tool posts in its own process, through the
    // registered server's settings and journal, and says why where the user named a bus.
    const QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString socket = runtime.filePath(QStringLiteral("bus"));
    QProcess daemon;
    QLocalServer foreign;
    const auto resume = qScopeGuard([&daemon] {
        if (daemon.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(daemon.processId()), SIGCONT);
        daemon.terminate();
        daemon.waitForFinished();
    });
    if (bus.startsWith(u"stopped")) {
        const QString config = writeFile(runtime, emptyBusConfig(QStringLiteral("unix:path=") + socket),
                                         QStringLiteral("bus.conf"));
        QVERIFY(!startBus(daemon, config).isEmpty());
        QCOMPARE(::kill(pid_t(daemon.processId()), SIGSTOP), 0);
    } else if (bus == u"foreign") {
        if (::geteuid() != 0)
            QSKIP("giving a socket to another account takes root");
        QVERIFY(foreign.listen(socket));
        QCOMPARE(::chown(QFile::encodeName(socket).constData(), 65534, 65534), 0); // nobody
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (bus == u"env -i") {
        // A home of its own, where the server is registered as a user would register it.
        const QString services = runtime.filePath(QStringLiteral(".local/share/dbus-1/services"));
        QVERIFY(QDir().mkpath(services));
        QVERIFY(QFile::copy(qEnvironmentVariable("XDG_DATA_HOME") +
                                QStringLiteral("/dbus-1/services/OrvexKelPostJob.PostJob.service"),
                            services + QStringLiteral("/OrvexKelPostJob.PostJob.service")));
        environment = QProcessEnvironment();
        for (const QString &name : QProcessEnvironment::systemEnvironment().keys()) {
            if (name.endsWith(QLatin1StringView("SAN_OPTIONS")))
                environment.insert(name, qEnvironmentVariable(qPrintable(name)));
        }
        environment.insert(QStringLiteral("HOME"), runtime.path());
    }
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (bus != u"env -i")
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           bus == u"stopped" || bus == u"foreign" ? runtime.path() : m_files.path());
    if (bus == u"stopped address")
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket);
    if (bus == u"gone")
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/bus"));
    if (bus == u"none")
        environment.insert(QStringLiteral("PATH"), m_files.path());
    // The board is reached as the server reaches it.
    environment.insert(QStringLiteral("http_proxy"), m_session.board().proxyUrl());
    const ToolRun run = runTool({QStringLiteral("post"), QStringLiteral("-a"), QStringLiteral("Add"),
                                 QStringLiteral("-f"), QStringLiteral("JobCode=J1")},
                                environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("Listing  JobCode  Result\n") +
                          tableRow(1, QStringLiteral("J1"), 7, QStringLiteral("S4711")));
    if (message.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.contains(message) && (bus == u"gone" || run.err.contains(socket)),
                 qPrintable(run.err));
    QCOMPARE(postedListings(), QStringList{QStringLiteral("Add J1")});
    QVERIFY(!ServerFixture::isRunning());
    // The rows a server would have written: the journal's, which a rerun reads, and the activity log's.
    const ToolRun history = runTool({QStringLiteral("history"), QStringLiteral("--json")});
    QVERIFY2(history.exitCode == 0, qPrintable(history.err));
    const QJsonObject row = QJsonDocument::fromJson(history.out.toUtf8()).array().first().toObject();
    QCOMPARE(row.value(QStringLiteral("jobCode")).toString(), QStringLiteral("J1"));
    QCOMPARE(row.value(QStringLiteral("result")).toString(), QStringLiteral("S4711"));
    QCOMPARE(row.value(QStringLiteral("deliveryClass")).toString(), QStringLiteral("posted"));
    QVERIFY2(m_session.server().logText().contains("jobid=4711"), m_session.server().logText().constData());
}

// Recorded with strace: a tool posting in its own process syncs one thing, the WAL with the listing's
// start row. Not the folder (the WAL is there from the runs before), not the file at exit.
void TestPostJobTool::postingInItsOwnProcessSyncsTheJournalOnce() {
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed (Debian package strace)");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_files.path());
    environment.insert(QStringLiteral("http_proxy"), m_session.board().proxyUrl());
    const auto post = [](const QString &jobCode) {
        return QStringList{QStringLiteral("post"), QStringLiteral("-a"), QStringLiteral("Add"),
                           QStringLiteral("-f"), QStringLiteral("JobCode=") + jobCode};
    };
    // Two runs before: the second finds the WAL the first left, or made anew after a checkpoint.
    for (const QString &jobCode : {QStringLiteral("J1"), QStringLiteral("J2")}) {
        const ToolRun run = runTool(post(jobCode), environment);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    }
    const QString trace = m_files.filePath(QStringLiteral("sync-trace"));
    QProcess traced;
    traced.setProcessEnvironment(environment);
    traced.start(strace, QStringList{QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-e"),
                                     QStringLiteral("trace=fsync,fdatasync,syncfs,sync_file_range"),
                                     QStringLiteral("-o"), trace, QStringLiteral(ORVEX_POSTJOB_EXECUTABLE)} +
                             post(QStringLiteral("J3")));
    QVERIFY(traced.waitForFinished(120000));
    const QByteArray err = traced.readAllStandardError();
    if (traced.exitCode() != 0 && err.contains("ptrace"))
        QSKIP("strace cannot trace here");
    QVERIFY2(traced.exitCode() == 0, err.constData());
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> syncs;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.contains("sync") && !line.contains("+++"))
            syncs.append(line);
    }
    QVERIFY2(syncs.size() == 1 && syncs.first().contains("-wal>"), syncs.join('\n').constData());
    QCOMPARE(postedListings(),
             (QStringList{QStringLiteral("Add J1"), QStringLiteral("Add J2"), QStringLiteral("Add J3")}));
}

void TestPostJobTool::refusesWithoutAHome_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("xdgStandsIn"); // XDG_CONFIG_HOME and XDG_STATE_HOME set
    QTest::addColumn<int>("exitCode");

    const QStringList post{QStringLiteral("post"), QStringLiteral("-a"), QStringLiteral("Add"),
                           QStringLiteral("-f"), QStringLiteral("JobCode=J1")};
    const QStringList show{QStringLiteral("config"), QStringLiteral("show")};
    QTest::newRow("post") << post << false << int(Orvex::PostJobTool::BadInput);
    QTest::newRow("a preview, which would show the built-in board")
        << post + QStringList{QStringLiteral("--preview")} << false << int(Orvex::PostJobTool::BadInput);
    QTest::newRow("config show") << show << false << int(Orvex::PostJobTool::BadInput);
    QTest::newRow("history") << QStringList{QStringLiteral("history")} << false
                             << int(Orvex::PostJobTool::BadInput);
    QTest::newRow("a service account's settings and state folders stand in for HOME") << show << true << 0;
}

void TestPostJobTool::refusesWithoutAHome() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, xdgStandsIn);
    QFETCH(int, exitCode);
    // What env -i leaves, as a crontab without HOME= may: no variable at all but the sanitizers' own.
    QProcessEnvironment environment;
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString &name : own.keys()) {
        const bool standIn = name == u"XDG_CONFIG_HOME" || name == u"XDG_STATE_HOME";
        if (name.endsWith(QLatin1StringView("SAN_OPTIONS")) || (xdgStandsIn && standIn))
            environment.insert(name, own.value(name));
    }
    const ToolRun run = runTool(arguments, environment);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    if (exitCode == 0) {
        QVERIFY2(run.out.contains(QStringLiteral("MaxInFlight = 1 (default)")), qPrintable(run.out));
        return;
    }
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        QVERIFY2(run.err.contains(QLatin1StringView(variable)), qPrintable(run.err));
    QVERIFY2(!run.out.contains(QStringLiteral("POST")) && !run.err.contains(QStringLiteral("//")),
             qPrintable(run.out + run.err));
    QVERIFY(m_session.board().postings().isEmpty());
    QVERIFY(!ServerFixture::isRunning());
}

void TestPostJobTool::postsToEveryBoard_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("boards");
    QTest::addColumn<bool>("onBus"); // else without a session bus, in the tool's own process

    const QStringList twoBoards{QStringLiteral("--board"), QStringLiteral("default"),
                                QStringLiteral("--board"), QStringLiteral("b")};
    QTest::newRow("a spreadsheet's CSV to two boards, several in flight")
        << QByteArray("[General]\r\nMaxInFlight=4\r\n[Board B]\r\nMaxInFlight=2\r\n")
        << QStringLiteral("listings.csv") << twoBoards << 2 << true;
    QTest::newRow("the same without a session bus")
        << QByteArray("[General]\r\nMaxInFlight=4\r\n[Board B]\r\nMaxInFlight=2\r\n")
        << QStringLiteral("listings.csv") << twoBoards << 2 << false;
    QTest::newRow("JSON, eight in flight to one board")
        << QByteArray("[General]\r\nMaxInFlight=8\r\n") << QStringLiteral("listings.json") << QStringList()
        << 1 << true;
    QTest::newRow("CSV by --format, one at a time")
        << QByteArray() << QStringLiteral("listings.txt")
        << QStringList{QStringLiteral("--format"), QStringLiteral("csv")} << 1 << true;
}

void TestPostJobTool::postsToEveryBoard() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, fileName);
    QFETCH(QStringList, options);
    QFETCH(int, boards);
    QFETCH(bool, onBus);

    constexpr int Listings = 24;
    // A spreadsheet's export: a byte order mark, CR LF, a header row, an Action column.
    QByteArray content = fileName.endsWith(u".json") ? "[" : "\xEF\xBB\xBFJobCode,Action,Title\r\n";
    for (int i = 1; i <= Listings; ++i) {
        if (fileName.endsWith(u".json"))
            content +=
                QStringLiteral(R"(%1{"action": "Add", "fields": [["JobCode", "C%2"], ["Title", "x"]]})")
                    .arg(i > 1 ? u"," : u"")
                    .arg(i)
                    .toUtf8();
        else
            content += QStringLiteral("C%1,Add,\"a, \"\"quoted\"\" title\"\r\n").arg(i).toUtf8();
    }
    content += fileName.endsWith(u".json") ? "]" : "";
    if (!ini.isEmpty())
        QVERIFY(m_session.server().writeIni(ini));
    const QString path = writeFile(m_files, content, fileName);
    const QStringList arguments =
        QStringList{QStringLiteral("post"), QStringLiteral("--file"), path} + options;
    const QProcessEnvironment environment = onBus ? QProcessEnvironment::systemEnvironment() : withoutABus();
    const ToolRun run = runTool(arguments, environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
    // A row per listing and board, as each completed.
    QCOMPARE(run.out.count(u'\n'), 1 + Listings * boards);
    QHash<QString, int> posted;
    for (const QJsonObject &posting : m_session.board().postings())
        ++posted[BoardProcess::fieldsOf(posting).constFirst().second];
    QCOMPARE(posted.size(), Listings);
    for (auto it = posted.cbegin(); it != posted.cend(); ++it)
        QVERIFY2(it.value() == boards,
                 qPrintable(QStringLiteral("%1 posted %2 times").arg(it.key()).arg(it.value())));
    if (!fileName.endsWith(u".json")) // numbered by line: the header is line 1
        QVERIFY2(run.out.contains(
                     tableRow(Listings + 1, QStringLiteral("C%1").arg(Listings), 7, QString()).chopped(1)),
                 qPrintable(run.out));

    // Run again: every listing got "S" at every board.
    const ToolRun rerun = runTool(arguments + QStringList{QStringLiteral("--json")}, environment);
    QVERIFY2(rerun.exitCode == 0, qPrintable(rerun.err));
    QCOMPARE(m_session.board().postings().size(), Listings * boards);
    const QStringList rows = rerun.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), Listings * boards);
    QSet<QString> boardsShown;
    for (const QString &row : rows) {
        const QJsonObject object = QJsonDocument::fromJson(row.toUtf8()).object();
        QCOMPARE(object.value(QStringLiteral("result")).toString(), QStringLiteral("skipped"));
        boardsShown.insert(object.value(QStringLiteral("board")).toString());
    }
    QCOMPARE(boardsShown.size(), boards);
}

void TestPostJobTool::postsASpreadsheetAsItExports_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("standardInput");
    QTest::addColumn<int>("firstLine");

    QTest::newRow("Windows-1252 with sep=; as LibreOffice writes it, by --encoding")
        << QByteArray("sep=;\r\nJobCode;Title\r\nW1;\"Caf\xE9 \x96 R&D; \"\"lead\"\"\"\r\nW2;x\r\n")
        << QStringList{QStringLiteral("--encoding"), QStringLiteral("windows-1252")} << false << 3;
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    QTest::newRow("UTF-16 with its BOM and --delimiter ';'")
        << QByteArray(
               utf16.encode(u"JobCode;Title\r\nW1;\"Caf\u00e9 \u2013 R&D; \"\"lead\"\"\"\r\nW2;x\r\n"_s))
        << QStringList{QStringLiteral("--delimiter"), QStringLiteral(";")} << false << 2;
    QTest::newRow("tab-separated UTF-8 from standard input, read twice")
        << QByteArray("JobCode\tTitle\nW1\t\"Caf\xC3\xA9 \xE2\x80\x93 R&D; \"\"lead\"\"\"\nW2\tx\n")
        << QStringList{QStringLiteral("--delimiter"), QStringLiteral("tab"), QStringLiteral("--format"),
                       QStringLiteral("csv")}
        << true << 2;
}

void TestPostJobTool::postsASpreadsheetAsItExports() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, options);
    QFETCH(bool, standardInput);
    QFETCH(int, firstLine);

    const QString path = writeFile(m_files, content, QStringLiteral("export.csv"));
    const ToolRun run = runTool(QStringList{QStringLiteral("post"), QStringLiteral("--file"),
                                            standardInput ? QStringLiteral("-") : path} +
                                    options,
                                QProcessEnvironment::InheritFromParent, standardInput ? path : QString());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
    QCOMPARE(run.out, QStringLiteral("Listing  JobCode  Result\n") +
                          tableRow(firstLine, QStringLiteral("W1"), 7, QStringLiteral("S4711")) +
                          tableRow(firstLine + 1, QStringLiteral("W2"), 7, QStringLiteral("S4712")));
    const QList<QJsonObject> postings = m_session.board().postings();
    QCOMPARE(postings.size(), 2);
    QCOMPARE(BoardProcess::fieldsOf(postings.at(0)),
             (QList<std::pair<QString, QString>>{{u"JobCode"_s, u"W1"_s},
                                                 {u"Title"_s, u"Caf\u00e9 \u2013 R&D; \"lead\""_s}}));
}

void TestPostJobTool::batchNeedsTheJournal_data() {
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("shared"); // Journal= names a server that does not answer
    QTest::newRow("a batch refuses to start") << true << false;
    QTest::newRow("a single posting is not sent either") << false << false;
    QTest::newRow("a batch, the journal's server not answering") << true << true;
    QTest::newRow("a single posting, the journal's server not answering") << false << true;
}

void TestPostJobTool::batchNeedsTheJournal() {
    QFETCH(bool, batch);
    QFETCH(bool, shared);
    if (shared) {
        // No server at that socket; the password must show nowhere.
        QVERIFY(m_session.server().writeIni("[General]\r\nJournal=postgresql://poster:s3cret@/journal?host=" +
                                            QFile::encodeName(m_files.path()) + "\r\n"));
    } else {
        // A folder planted at the journal's name: the server cannot write its journal.
        QVERIFY(QDir().mkpath(m_session.server().programFolder() + u'/' +
                              QLatin1StringView(Orvex::JournalStore::FileName)));
    }
    const QString path = writeFile(m_files, R"([{"action": "Add", "fields": [["JobCode", "J1"]]}])");
    const ToolRun run =
        runTool(batch ? QStringList{QStringLiteral("post"), QStringLiteral("--file"), path}
                      : QStringList{QStringLiteral("post"), QStringLiteral("-a"), QStringLiteral("Add"),
                                    QStringLiteral("-f"), QStringLiteral("JobCode=J1")});
    // Whether the server has found out before the tool asks or only at the posting, nothing goes out.
    QCOMPARE(run.exitCode, int(Orvex::PostJobTool::BadInput));
    QVERIFY2(run.err.contains(shared ? u"Journal="_s : m_session.server().programFolder()),
             qPrintable(run.err));
    QVERIFY2(!(run.err + run.out).contains(u"s3cret"_s), qPrintable(run.err));
    QCOMPARE(m_session.board().postings().size(), 0);
}

// An earlier version kept a JSON Lines journal a day and no database: the tool, first to open the journal,
// imports the days before it decides what to skip.
void TestPostJobTool::firstRerunAfterAnUpgradeSkipsWhatTheDaysRecord() {
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    const QString time = yesterday.toOffsetFromUtc(yesterday.offsetFromUtc()).toString(Qt::ISODateWithMs);
    QFile day(m_session.server().programFolder() +
              QStringLiteral("/OrvexKelPostJobs %1.jsonl").arg(yesterday.date().toString(Qt::ISODate)));
    QVERIFY(day.open(QIODevice::WriteOnly));
    day.write(
        QStringLiteral(
            R"({"action":"Add","call":1,"event":"start","jobCode":"J1","object":"/OrvexKelPostJob/PostJob/1","pid":77,"time":"%1"}
{"action":"Add","call":1,"durationMs":5,"errorDescription":"","errorNumber":0,"event":"end","httpStatus":200,"jobCode":"J1","jobId":"42","object":"/OrvexKelPostJob/PostJob/1","pid":77,"replyBytes":18,"result":"S42","time":"%1"}
)")
            .arg(time)
            .toUtf8());
    day.close();
    QVERIFY(!QFileInfo::exists(m_session.server().programFolder() + u'/' +
                               QLatin1StringView(Orvex::JournalStore::FileName)));
    const QString path = writeFile(m_files, R"([
        {"action": "Add", "fields": [["JobCode", "J1"]]},
        {"action": "Add", "fields": [["JobCode", "J2"]]}
    ])");
    const ToolRun run = runTool({QStringLiteral("post"), QStringLiteral("--file"), path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
    QCOMPARE(postedListings(), QStringList{QStringLiteral("Add J2")});
    QVERIFY2(run.out.contains(QStringLiteral("skipped (S42 on ")), qPrintable(run.out));
}

// Another program takes the journal while J1 is at the board: J1 keeps its S, J2 is not sent, and the rerun
// once the journal is back posts J2 and skips J1.
QString TestPostJobTool::emptySharedJournal() {
    if (!m_postgres) {
        m_postgres.emplace();
        if (!m_postgres->start()) {
            qWarning() << m_postgres->errorString();
            m_postgres.reset();
            return QString();
        }
    }
    if (!m_postgres->isRunning() && !m_postgres->start())
        return QString();
    const QString name = u"journal%1"_s.arg(++m_databases);
    return m_postgres->createDatabase(name) ? m_postgres->uri(name) : QString();
}

void TestPostJobTool::batchStopsWhereTheJournalStops_data() {
    QTest::addColumn<bool>("shared");
    QTest::newRow("a file another program locks") << false;
    QTest::newRow("a journal server that stops") << true;
}

void TestPostJobTool::batchStopsWhereTheJournalStops() {
    QFETCH(bool, shared);
    QString uri;
    if (shared) {
        ORVEX_REQUIRE_POSTGRES();
        uri = emptySharedJournal();
        QVERIFY(!uri.isEmpty());
        QVERIFY(m_session.server().writeIni("[General]\r\nJournal=" + uri.toUtf8() + "\r\n"));
    }
    QProcess tool;
    startWhileTheBoardHoldsJ1(tool, 2000);
    if (QTest::currentTestFailed())
        return;
    const QString journal =
        shared ? u"Journal="_s
               : m_session.server().programFolder() + u'/' + QLatin1StringView(Orvex::JournalStore::FileName);
    sqlite3 *other = nullptr;
    const auto unlock = qScopeGuard([&] { sqlite3_close(other); });
    if (shared) {
        m_postgres->stop();
    } else {
        QCOMPARE(sqlite3_open(QFile::encodeName(journal).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    QVERIFY(tool.waitForFinished(60000));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() == int(Orvex::PostJobTool::BadInput), qPrintable(out + err));
    QVERIFY2(out.contains(QStringLiteral("  S47")), qPrintable(out));
    QVERIFY2(out.endsWith(tableRow(2, QStringLiteral("J2"), 7, QStringLiteral("(not posted)"))) ||
                 out.contains(QStringLiteral("not posted")),
             qPrintable(out));
    QVERIFY2(err.contains(journal) && err.contains(QStringLiteral("rerun")), qPrintable(err));
    QCOMPARE(postedListings(), QStringList{QStringLiteral("Add J1")});

    if (shared)
        QVERIFY2(m_postgres->start(), qPrintable(m_postgres->errorString()));
    else
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // The server that ended writes J1's end once the journal is free, if it still runs then; else J1 reads
    // unknown and is held back, which is safe too. Either way J2 goes, and nothing goes twice.
    QVERIFY(ServerFixture::waitUntilGone());
    const ToolRun rerun = runTool({QStringLiteral("post"), QStringLiteral("--file"),
                                   m_files.filePath(QStringLiteral("listings.json"))});
    QVERIFY2(rerun.exitCode == 0 || rerun.exitCode == int(Orvex::PostJobTool::SomeUnknown),
             qPrintable(rerun.err + rerun.out));
    QCOMPARE(postedListings(), (QStringList{QStringLiteral("Add J1"), QStringLiteral("Add J2")}));
}

void TestPostJobTool::concurrentBatchesPostEveryListingOnce_data() {
    QTest::addColumn<int>("tools");
    QTest::addColumn<int>("listingsEach");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("faults");
    QTest::addColumn<bool>("sameFile"); // every tool posts the same listings
    QTest::addColumn<bool>("shared");   // the journal on a PostgreSQL server
    QTest::addColumn<bool>("twoHosts"); // the second tool runs as another machine sharing the journal

    // The first tool to finish ends the server under the others with its release: their listings that
    // had not run yet go again to a new server, and none may be lost or posted twice.
    QTest::newRow("eight tools, one listing in flight each")
        << 8 << 250 << QByteArray() << false << false << false << false;
    // Kept connections that the board closes after taking a listing, and the server killed once: the
    // calls out at that moment are unknown, and the rest go to a new server.
    QTest::newRow("eight in flight, random closes, a killed server")
        << 1 << 200 << QByteArray("[General]\r\nMaxInFlight=8\r\nReuseConnection=1\r\n") << true << false
        << false << false;
    // Both check the journal before they start and find nothing: the server's check with each start row
    // is what keeps the second from posting what the first is posting.
    const QByteArray inFlight("[General]\r\nMaxInFlight=4\r\nHostName=desk-a\r\n");
    QTest::newRow("two batches of one file") << 2 << 60 << inFlight << false << true << false << false;
    QTest::newRow("two batches of one file, a PostgreSQL journal")
        << 2 << 60 << inFlight << false << true << true << false;
    // The second a machine of its own: its own home and state folder, HostName=desk-b, and no session bus,
    // so that it posts in its own process.
    QTest::newRow("two hosts, one PostgreSQL journal")
        << 2 << 60 << inFlight << false << true << true << true;
}

void TestPostJobTool::concurrentBatchesPostEveryListingOnce() {
    QFETCH(int, tools);
    QFETCH(int, listingsEach);
    QFETCH(QByteArray, ini);
    QFETCH(bool, faults);
    QFETCH(bool, sameFile);
    QFETCH(bool, shared);
    QFETCH(bool, twoHosts);

    if (shared) {
        ORVEX_REQUIRE_POSTGRES();
        const QString uri = emptySharedJournal();
        QVERIFY(!uri.isEmpty());
        ini += "Journal=" + uri.toUtf8() + "\r\n";
    }
    if (!ini.isEmpty())
        QVERIFY(m_session.server().writeIni(ini));
    const QTemporaryDir secondHome;
    const QProcessEnvironment secondHost = twoHosts ? anotherHost(secondHome, ini) : QProcessEnvironment();
    if (QTest::currentTestFailed())
        return;
    QStringList files;
    QSet<QString> expected;
    for (int tool = 0; tool < tools; ++tool) {
        QJsonArray listings;
        for (int i = 0; i < listingsEach; ++i) {
            const QString jobCode = QStringLiteral("T%1-%2").arg(sameFile ? 0 : tool).arg(i);
            expected.insert(jobCode);
            QJsonArray fields{QJsonArray{QStringLiteral("JobCode"), jobCode}};
            // Every fourth held back a little, so that the server is still at work when it is killed.
            if (faults)
                fields.append(QJsonArray{QStringLiteral("BoardFault"),
                                         i % 4 == 0 ? QStringLiteral("delay:200")
                                                    : QStringLiteral("close-at-random:10")});
            // Each held a little, so that the first machine is still at work when the second comes.
            if (twoHosts)
                fields.append(QJsonArray{QStringLiteral("BoardFault"), QStringLiteral("delay:20")});
            listings.append(QJsonObject{{QStringLiteral("action"), QStringLiteral("Add")},
                                        {QStringLiteral("fields"), fields}});
        }
        files.append(
            writeFile(m_files, QJsonDocument(listings).toJson(), QStringLiteral("%1.json").arg(tool)));
    }
    std::vector<std::unique_ptr<QProcess>> running;
    for (const QString &file : std::as_const(files)) {
        // The second machine posts in its own process at once, while the first starts its server on the
        // bus: it comes once the first has a listing at the board, so that both have postings to show.
        if (twoHosts && !running.empty())
            QTRY_VERIFY_WITH_TIMEOUT(!m_session.board().postings().isEmpty(), 20000);
        running.push_back(std::make_unique<QProcess>());
        if (twoHosts && running.size() == 2)
            running.back()->setProcessEnvironment(secondHost);
        running.back()->start(
            QStringLiteral(ORVEX_POSTJOB_EXECUTABLE),
            {QStringLiteral("post"), QStringLiteral("--json"), QStringLiteral("--file"), file});
    }
    if (faults) {
        QTRY_VERIFY_WITH_TIMEOUT(m_session.board().postings().size() >= listingsEach / 3, 60000);
        // 0 while no server runs, which kill() would take for this process group.
        pid_t server = 0;
        QTRY_VERIFY_WITH_TIMEOUT((server = pid_t(ServerFixture::serverPid())) > 0, 20000);
        ::kill(server, SIGKILL);
    }
    QHash<QString, QString> results;
    for (const auto &tool : running) {
        QVERIFY(tool->waitForFinished(120000));
        // A listing the other batch was posting is not posted here, which leaves the batch incomplete.
        const int worst = faults || sameFile ? int(Orvex::PostJobTool::SomeUnknown) : 0;
        QVERIFY2(tool->exitStatus() == QProcess::NormalExit && tool->exitCode() <= worst,
                 tool->readAllStandardError().constData());
        for (const QByteArray &line : tool->readAllStandardOutput().split('\n')) {
            const QJsonObject row = QJsonDocument::fromJson(line).object();
            results.insert(row.value(QStringLiteral("jobCode")).toString(),
                           row.value(QStringLiteral("result")).toString());
        }
    }
    const QHash<QString, int> posted = postedOnce(expected);
    if (sameFile) {
        QCOMPARE(posted.size(), expected.size());
        // The rerun finds every listing posted, in whichever batch, on whichever machine.
        const QProcessEnvironment rerunHost =
            twoHosts ? secondHost : QProcessEnvironment(QProcessEnvironment::InheritFromParent);
        const ToolRun rerun =
            runTool({QStringLiteral("post"), QStringLiteral("--file"), files.constFirst()}, rerunHost);
        QVERIFY2(rerun.exitCode == 0, qPrintable(rerun.err + rerun.out));
        QCOMPARE(m_session.board().postings().size(), expected.size());
        const ToolRun latest = runTool(
            {QStringLiteral("history"), QStringLiteral("--latest"), QStringLiteral("--json")}, rerunHost);
        QVERIFY2(latest.exitCode == 0, qPrintable(latest.err));
        const QJsonArray postings = QJsonDocument::fromJson(latest.out.toUtf8()).array();
        QCOMPARE(postings.size(), expected.size());
        QSet<QString> hosts;
        for (const QJsonValue &posting : postings) {
            QVERIFY2(posting[u"result"_s].toString().startsWith(u'S'), qPrintable(latest.out.left(300)));
            hosts.insert(posting[u"host"_s].toString());
        }
        // The first machine posted some of them, no one else any (the second may have found every one it
        // came to in flight or done).
        QVERIFY2(hosts.contains(u"desk-a"_s), qPrintable(latest.out.left(300)));
        hosts.remove(u"desk-b"_s);
        QCOMPARE(hosts, QSet<QString>{u"desk-a"_s});
        return;
    }
    if (QTest::currentTestFailed() || !faults) {
        QCOMPARE(posted.size(), expected.size());
        return;
    }
    // A call lost with the killed server that its journal saw to the board's "S" is settled from the
    // journal, as a serial call is: never printed unknown.
    for (const Orvex::JournalPosting &entry : m_session.server().journalEntries())
        QVERIFY2(!entry.succeeded() || results.value(entry.jobCode) != u"unknown", qPrintable(entry.jobCode));
    // What the board lacks is unknown or not posted, never an F or an S.
    for (const QString &jobCode : std::as_const(expected)) {
        if (!posted.contains(jobCode))
            QVERIFY2(results.value(jobCode) == u"unknown" || results.value(jobCode) == u"not posted",
                     qPrintable(jobCode + u' ' + results.value(jobCode)));
    }
    // A rerun posts what was not posted and holds the unknown back; the unknown that the board lacks then
    // go with --resend-unknown.
    const ToolRun rerun = runTool({QStringLiteral("post"), QStringLiteral("--file"), files.constFirst()});
    QVERIFY2(rerun.exitCode == 0 || rerun.exitCode == int(Orvex::PostJobTool::SomeUnknown),
             qPrintable(rerun.err));
    QJsonArray missing;
    for (const QString &jobCode : std::as_const(expected)) {
        if (!postedOnce(expected).contains(jobCode))
            missing.append(QJsonObject{
                {QStringLiteral("action"), QStringLiteral("Add")},
                {QStringLiteral("fields"), QJsonArray{QJsonArray{QStringLiteral("JobCode"), jobCode}}}});
    }
    if (!missing.isEmpty()) {
        const ToolRun resend =
            runTool({QStringLiteral("post"), QStringLiteral("--resend-unknown"), QStringLiteral("--file"),
                     writeFile(m_files, QJsonDocument(missing).toJson(), QStringLiteral("missing.json"))});
        QVERIFY2(resend.exitCode == 0, qPrintable(resend.err + resend.out));
    }
    QCOMPARE(postedOnce(expected).size(), expected.size());
}

QHash<QString, int> TestPostJobTool::postedOnce(const QSet<QString> &expected) {
    QHash<QString, int> posted;
    for (const QJsonObject &posting : m_session.board().postings())
        ++posted[BoardProcess::fieldsOf(posting).constFirst().second];
    for (auto it = posted.cbegin(); it != posted.cend(); ++it) {
        if (!expected.contains(it.key()) || it.value() != 1)
            qWarning() << it.key() << "posted" << it.value() << "times";
        [&] {
            QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
            QVERIFY2(it.value() == 1,
                     qPrintable(QStringLiteral("%1 posted %2 times").arg(it.key()).arg(it.value())));
        }();
    }
    return posted;
}

void TestPostJobTool::listingOfAKilledServerIsUnknown() {
    // The board holds the reply to J1 back for a minute; the server is killed meanwhile.
    QProcess tool;
    startWhileTheBoardHoldsJ1(tool, 60000);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(ServerFixture::signalServer(SIGKILL));

    // Done long before the board would have answered J1, and J1 not sent again: J2 went to a new server.
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), int(Orvex::PostJobTool::SomeUnknown));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    QVERIFY2(out.endsWith(tableRow(1, QStringLiteral("J1"), 7, unknownResult(QStringLiteral("J1"))) +
                          tableRow(2, QStringLiteral("J2"), 7, QStringLiteral("S4712"))),
             qPrintable(out));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(err.startsWith(QStringLiteral("orvex-postjob: listing 1: ")), qPrintable(err));
    const QList<QJsonObject> postings = m_session.board().postings();
    QCOMPARE(postings.size(), 2);
    QCOMPARE(BoardProcess::fieldsOf(postings.at(1)).constFirst().second, QStringLiteral("J2"));
}

void TestPostJobTool::previewPostsNothing() {
    const ToolRun run =
        runTool({QStringLiteral("post"), QStringLiteral("--preview"), QStringLiteral("--action"),
                 QStringLiteral("Add"), QStringLiteral("--field"), QStringLiteral("JobCode=J1"),
                 QStringLiteral("--field"), QStringLiteral("Title=R&D <lead> \u20ac\u00e9")});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(u'\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("POST http")) &&
                 lines.at(0).endsWith(QStringLiteral("/cgi-bin/importJobs_xml.cgi")),
             qPrintable(lines.at(0)));
    // What goes on the wire: ISO-8859-1, with a character reference for what it lacks.
    QCOMPARE(
        lines.at(1),
        QStringLiteral("<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?><JobPosting>"
                       "<Action>Add</Action><JobCode>J1</JobCode><Title>R&amp;D &lt;lead&gt; &#8364;\u00e9"
                       "</Title></JobPosting>"));
    QVERIFY(!ServerFixture::isRunning());

    const QString path =
        writeFile(m_files, R"([{"action": "Add", "fields": []}, {"action": "Del", "fields": []}])");
    const ToolRun fileRun =
        runTool({QStringLiteral("post"), QStringLiteral("--file"), path, QStringLiteral("--preview")});
    QCOMPARE(fileRun.exitCode, 0);
    QCOMPARE(fileRun.out.count(QStringLiteral("<JobPosting>")), 2);
    QVERIFY(fileRun.out.contains(QStringLiteral("<Action>Del</Action></JobPosting>\n")));
    QVERIFY(!ServerFixture::isRunning());
    QVERIFY(m_session.board().postings().isEmpty());
}

void TestPostJobTool::refusesBadInput_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<QString>("message");

    const QString post = QStringLiteral("post");
    const QString file = QStringLiteral("--file");
    const QString fileMarker = QStringLiteral("@FILE@");
    QTest::newRow("no command") << QStringList() << QByteArray() << QStringLiteral("Usage:");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("push")} << QByteArray()
                                     << QStringLiteral("unknown command \"push\"");
    QTest::newRow("field without equals sign")
        << QStringList{post, QStringLiteral("--action"), QStringLiteral("Add"), QStringLiteral("--field"),
                       QStringLiteral("JobCode")}
        << QByteArray() << QStringLiteral("Name=Value");
    QTest::newRow("fields without action")
        << QStringList{post, QStringLiteral("--field"), QStringLiteral("A=1")} << QByteArray()
        << QStringLiteral("--action");
    QTest::newRow("unknown option") << QStringList{post, QStringLiteral("--fields"), QStringLiteral("A=1")}
                                    << QByteArray() << QStringLiteral("fields");
    QTest::newRow("file and fields together")
        << QStringList{post, file, fileMarker, QStringLiteral("--field"), QStringLiteral("A=1")}
        << QByteArray("[]") << QStringLiteral("cannot be combined");
    QTest::newRow("malformed JSON") << QStringList{post, file, fileMarker} << QByteArray("[{\"action\": }]")
                                    << QStringLiteral("line 1, column");
    QTest::newRow("fields as an object")
        << QStringList{post, file, fileMarker} << QByteArray(R"([{"action": "Add", "fields": {"A": "1"}}])")
        << QStringLiteral("order");
    QTest::newRow("NUL in a value, which the bus would cut short")
        << QStringList{post, file, fileMarker}
        << QByteArray(R"([{"action": "Add", "fields": [["JobCode", "J1"]]},
                          {"action": "Add", "fields": [["JobCode", "J2"], ["Title", "R&D\u0000 lead"]]}])")
        << QStringLiteral("listing 2: field 2: the value of \"Title\" holds U+0000");
    QTest::newRow("field name that is no XML name")
        << QStringList{post, QStringLiteral("-a"), QStringLiteral("Add"), QStringLiteral("-f"),
                       QStringLiteral("Job Code=J1")}
        << QByteArray() << QStringLiteral("the field name is not an XML name");
    QTest::newRow("terminal escape in a value of the second listing")
        << QStringList{post, file, fileMarker}
        << QByteArray(R"([{"action": "Add", "fields": [["JobCode", "J1"]]},
                          {"action": "Add", "fields": [["Title", "a\u001b]0;x\u0007"]]}])")
        << QStringLiteral("listing 2: field 1: the value of \"Title\" holds U+001B");
    QTest::newRow("max failures not a number")
        << QStringList{post, QStringLiteral("-a"), QStringLiteral("Add"), QStringLiteral("--max-failures"),
                       QStringLiteral("x")}
        << QByteArray() << QStringLiteral("--max-failures");
    QTest::newRow("since further back than any journal")
        << QStringList{post, file, fileMarker, QStringLiteral("--since"), QStringLiteral("1000000")}
        << QByteArray(R"([{"action": "Add", "fields": [["JobCode", "J1"]]}])")
        << QStringLiteral("--since up to");
    QTest::newRow("a device as the listings file")
        << QStringList{post, QStringLiteral("--preview"), file, QStringLiteral("/dev/zero")} << QByteArray()
        << QStringLiteral("/dev/zero: it is not a regular file");
    QTest::newRow("endless standard input")
        << QStringList{post, QStringLiteral("--preview"), file, QStringLiteral("-")} << QByteArray()
        << QStringLiteral("standard input: it holds more than the 32 MiB a listings file may hold");
    QTest::newRow("missing file") << QStringList{post, file, QStringLiteral("/nonexistent/listings.json")}
                                  << QByteArray() << QStringLiteral("cannot read");
    QTest::newRow("a misspelt board is named with the one meant")
        << QStringList{post,
                       QStringLiteral("--board"),
                       QStringLiteral("defualt"),
                       QStringLiteral("-a"),
                       QStringLiteral("Add"),
                       QStringLiteral("-f"),
                       QStringLiteral("JobCode=J1")}
        << QByteArray() << QStringLiteral("no board named \"defualt\" (did you mean default?)");
    QTest::newRow("CSV with a quote left open names its line and column")
        << QStringList{post, file, fileMarker, QStringLiteral("--format"), QStringLiteral("csv")}
        << QByteArray("\xEF\xBB\xBFJobCode,Title\r\nC1,\"open\r\n") << QStringLiteral("line 2, column 4");
    QTest::newRow("a spreadsheet's Windows-1252 CSV names --encoding windows-1252")
        << QStringList{post, file, fileMarker, QStringLiteral("--format"), QStringLiteral("csv")}
        << QByteArray("JobCode,Title\r\nJ1,Caf\xE9 \x96\r\n")
        << QStringLiteral("line 2, column 7: a character cut short by byte 0x20; expected the file saved as "
                          "UTF-8, or --encoding naming the one it is in (a spreadsheet's export is often "
                          "--encoding windows-1252)");
    QByteArray lateBreak("JobCode,Title\n");
    for (int row = 1; row <= 4000; ++row)
        lateBreak += "C" + QByteArray::number(row) + ",a title long enough to fill a chunk\n";
    QTest::newRow("a CSV broken on a late line is refused whole, nothing sent")
        << QStringList{post, file, fileMarker, QStringLiteral("--format"), QStringLiteral("csv")}
        << lateBreak + "C4001,R\"D\n"
        << QStringLiteral("line 4002, column 8: a quote inside a cell");
    QTest::newRow("an encoding nobody knows names the option")
        << QStringList{post,
                       file,
                       fileMarker,
                       QStringLiteral("--format"),
                       QStringLiteral("csv"),
                       QStringLiteral("--encoding"),
                       QStringLiteral("klingon")}
        << QByteArray("A\n1\n") << QStringLiteral("no encoding is known as \"klingon\"; give --encoding");
    QTest::newRow("a delimiter not taken")
        << QStringList{post,
                       file,
                       fileMarker,
                       QStringLiteral("--format"),
                       QStringLiteral("csv"),
                       QStringLiteral("--delimiter"),
                       QStringLiteral(":")}
        << QByteArray("A\n1\n") << QStringLiteral("--delimiter is one of , ; | or tab, got \":\"");
    QTest::newRow("endless CSV on standard input, refused at its first byte")
        << QStringList{post,
                       QStringLiteral("--preview"),
                       file,
                       QStringLiteral("-"),
                       QStringLiteral("--format"),
                       QStringLiteral("csv")}
        << QByteArray() << QStringLiteral("standard input: line 1, column 1: a NUL byte");
    QTest::newRow("an unknown format")
        << QStringList{post, file, fileMarker, QStringLiteral("--format"), QStringLiteral("xls")}
        << QByteArray("[]") << QStringLiteral("--format is csv or json");
    QTest::newRow("log without SubName")
        << QStringList{QStringLiteral("log")} << QByteArray() << QStringLiteral("SubName");
    QTest::newRow("history with a bad date")
        << QStringList{QStringLiteral("history"), QStringLiteral("--date"), QStringLiteral("2010-02-30")}
        << QByteArray() << QStringLiteral("YYYY-MM-DD");
    QTest::newRow("log with a third argument")
        << QStringList{QStringLiteral("log"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}
        << QByteArray() << QStringLiteral("unexpected argument \"c\"");
}

void TestPostJobTool::refusesBadInput() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, fileContent);
    QFETCH(QString, message);

    if (!fileContent.isEmpty())
        arguments.replaceInStrings(QStringLiteral("@FILE@"), writeFile(m_files, fileContent));
    // Standard input that never ends: it must be refused at its cap, not read until memory runs out.
    const ToolRun run =
        runTool(arguments, QProcessEnvironment::InheritFromParent,
                arguments.contains(QStringLiteral("-")) ? QStringLiteral("/dev/zero") : QString());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(!ServerFixture::isRunning());
}

void TestPostJobTool::reportsMissingServer() {
    // A bus of its own that knows no service at all.
    const QString config = writeFile(m_files, emptyBusConfig(QStringLiteral("unix:tmpdir=/tmp")),
                                     QStringLiteral("empty-bus.conf"));
    QProcess bus;
    const QString address = startBus(bus, config);
    QVERIFY(!address.isEmpty());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    const ToolRun run =
        runTool({QStringLiteral("post"), QStringLiteral("--action"), QStringLiteral("Add")}, environment);
    bus.terminate();
    bus.waitForFinished();

    QCOMPARE(run.exitCode, int(Orvex::PostJobTool::NoServer));
    QVERIFY2(run.err.contains(QStringLiteral("OrvexKelPostJob.PostJob")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")),
             qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

void TestPostJobTool::needsARegisteredServerWithoutABus() {
    // No service file names the server whose settings and journal a posting in this process would use:
    // nothing is posted to the built-in board, and the message says where the tool looked.
    QProcessEnvironment environment = withoutABus();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_files.path());
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), m_files.filePath(QStringLiteral("none")));
    const ToolRun run = runTool({QStringLiteral("post"), QStringLiteral("-a"), QStringLiteral("Add"),
                                 QStringLiteral("-f"), QStringLiteral("JobCode=J1")},
                                environment);
    QCOMPARE(run.exitCode, int(Orvex::PostJobTool::NoServer));
    QVERIFY2(run.err.contains(m_files.filePath(QStringLiteral("none/dbus-1/services"))), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(m_session.board().postings().isEmpty());
}

void TestPostJobTool::logWritesRecord_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("recordEnd");
    QTest::addColumn<bool>("onBus"); // else without a session bus, in the tool's own process

    QTest::newRow("sub name and message")
        << QStringList{QStringLiteral("CliSub"), QStringLiteral("hello, \"world\"")}
        << QByteArray(R"(,"CliSub","hello, "world"",)") << true;
    // AnyOther left out, not the empty text of an action record: history does not list it as a posting.
    QTest::newRow("sub name only") << QStringList{QStringLiteral("OnlySub")}
                                   << QByteArray(R"(,"OnlySub","",)") << true;
    QTest::newRow("without a session bus")
        << QStringList{QStringLiteral("CronSub"), QStringLiteral("from cron")}
        << QByteArray(R"(,"CronSub","from cron",)") << false;
}

void TestPostJobTool::logWritesRecord() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, recordEnd);
    QFETCH(bool, onBus);

    const ToolRun run = runTool(QStringList{QStringLiteral("log")} + arguments,
                                onBus ? QProcessEnvironment::systemEnvironment() : withoutABus());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(ServerFixture::waitUntilGone());
    const QByteArray log = m_session.server().logText();
    QVERIFY2(log.endsWith(recordEnd + "\r\n"), log.constData());
    QCOMPARE(log.count('\n'), 1);
}

void TestPostJobTool::helpOnEveryCommand_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");

    QTest::newRow("tool") << QStringList{QStringLiteral("--help")}
                          << QStringLiteral("Usage: orvex-postjob <command>");
    QTest::newRow("post") << QStringList{QStringLiteral("post"), QStringLiteral("--help")}
                          << QStringLiteral("Usage: orvex-postjob post [options]");
    QTest::newRow("post documents the file format")
        << QStringList{QStringLiteral("post"), QStringLiteral("-h")}
        << QStringLiteral("[\"JobCode\", \"J1\"]");
    QTest::newRow("log") << QStringList{QStringLiteral("log"), QStringLiteral("--help")}
                         << QStringLiteral("Usage: orvex-postjob log [options] SubName [Message]");
    QTest::newRow("history") << QStringList{QStringLiteral("history"), QStringLiteral("--help")}
                             << QStringLiteral("Usage: orvex-postjob history [options]");
    QTest::newRow("help command") << QStringList{QStringLiteral("help"), QStringLiteral("log")}
                                  << QStringLiteral("Usage: orvex-postjob log");
}

void TestPostJobTool::helpOnEveryCommand() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    const ToolRun run = runTool(arguments);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(usage), qPrintable(run.out));
    QVERIFY(!ServerFixture::isRunning());
}

void TestPostJobTool::showsProgressOnTerminal() {
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    Orvex::PostJobTool tool(outStream, errStream, true);
    const int status =
        tool.run({QStringLiteral("orvex-postjob"), QStringLiteral("post"), QStringLiteral("-a"),
                  QStringLiteral("Add"), QStringLiteral("-f"), QStringLiteral("JobCode=J1")});
    QCOMPARE(status, 0);
    QVERIFY2(err.contains(QStringLiteral("Posting listing 1 of 1 (J1)")), qPrintable(err));
    // The line is wiped before the table, so the terminal shows only the table.
    QVERIFY(err.endsWith(QStringLiteral("\r\x1b[K")));
    QVERIFY(out.startsWith(QStringLiteral("Listing  JobCode")));
}

void TestPostJobTool::bashCompletionAsksTheTool_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("offered");

    QTest::newRow("commands") << QStringLiteral("orvex-postjob h") << QStringLiteral("history help");
    QTest::newRow("options of a command")
        << QStringLiteral("orvex-postjob post --f") << QStringLiteral("--field --file --force --format");
    QTest::newRow("a setting's key") << QStringLiteral("orvex-postjob config set Im")
                                     << QStringLiteral("ImportUrl");
    QTest::newRow("results") << QStringLiteral("orvex-postjob history --result ")
                             << QStringLiteral("S F unknown");
}

void TestPostJobTool::bashCompletionAsksTheTool() {
    QFETCH(QString, line);
    QFETCH(QString, offered);
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty())
        QSKIP("no bash");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(ORVEX_POSTJOB_EXECUTABLE)).path() +
                                                   u':' + environment.value(QStringLiteral("PATH")));
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.start(bash, {QStringLiteral("-c"),
                       QStringLiteral(
                           R"(source "$0"; read -ra COMP_WORDS <<< "$1"; [[ $1 == *" " ]] && COMP_WORDS+=("");
                                         COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _orvex_postjob; echo "${COMPREPLY[*]}")"),
                       QStringLiteral(ORVEX_BASH_COMPLETION), line});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()).trimmed(), offered);
}

void TestPostJobTool::configShowsAndSets_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QByteArray>("iniAfter");

    const QString config = QStringLiteral("config");
    const QString show = QStringLiteral("show");
    const QString set = QStringLiteral("set");
    QTest::newRow("show names the typo and the wrong section")
        << QByteArray("[Settings]\nImportUrl=http://a.test/\n[General]\nImport_Url=http://b.test/\n")
        << QStringList{config, show} << 0 << QStringLiteral(" (default: the built-in board)\n")
        << QStringLiteral("unknown key Import_Url; did you mean ImportUrl?") << QByteArray();
    // Every key with the value the component takes, a key the file leaves out with its default.
    QTest::newRow("show gives every default's value")
        << QByteArray("[General]\nTimeout=5\nClientKey=\n") << QStringList{config, show} << 0
        << QStringLiteral("  Timeout = 5\n  ClientCertificate = (none) (default)\n"
                          "  ClientKey = (none) (empty: the default)\n  ReuseConnection = 0 (default)\n"
                          "  RetryFor = 0 (default)\n  JournalDays = 400 (default)\n"
                          "  MaxInFlight = 1 (default)\n  Journal = (none) (default)\n  HostName = ")
        << QString() << QByteArray();
    QTest::newRow("show says where the value that does not parse is")
        << QByteArray("[General]\nDebugMode=yes\n") << QStringList{config, show} << 2
        << QStringLiteral("DebugMode = yes")
        << QStringLiteral("DebugMode in [General] of @INI@: \"yes\" is neither True, False nor a number")
        << QByteArray();
    QTest::newRow("show warns of an empty board URL")
        << QByteArray("[General]\nImportUrl=\n") << QStringList{config, show} << 0
        << QStringLiteral(" (empty: the built-in board)\n") << QStringLiteral("ImportUrl is empty")
        << QByteArray();
    QTest::newRow("show hides a password")
        << QByteArray("[General]\nImportUrl=https://user:secret@board.test/import\n")
        << QStringList{config, show} << 0 << QStringLiteral("ImportUrl = https://board.test/import")
        << QString() << QByteArray();
    QTest::newRow("set replaces the key and keeps the rest")
        << QByteArray("; mine\r\n[Other]\r\nDebugMode=0\r\n[general]\r\ndebugmode=0\r\nTimeout=5\r\n")
        << QStringList{config, set, QStringLiteral("DebugMode"), QStringLiteral("True")} << 0
        << QStringLiteral("Set DebugMode = True") << QString()
        << QByteArray("; mine\r\n[Other]\r\nDebugMode=0\r\n[general]\r\nDebugMode=True\r\nTimeout=5\r\n");
    QTest::newRow("set adds the section to a new file")
        << QByteArray()
        << QStringList{config, set, QStringLiteral("importurl"), QStringLiteral("https://board.test/x")} << 0
        << QString() << QString() << QByteArray("[General]\nImportUrl=https://board.test/x\n");
    QTest::newRow("set refuses a value that does not parse")
        << QByteArray("[General]\nTimeout=5\n")
        << QStringList{config, set, QStringLiteral("Timeout"), QStringLiteral("0")} << 2 << QString()
        << QStringLiteral("Timeout: \"0\" is not a whole number") << QByteArray();
    QTest::newRow("set refuses a URL the request object would")
        << QByteArray()
        << QStringList{config, set, QStringLiteral("ImportUrl"), QStringLiteral("htps://board.test/")} << 2
        << QString() << QStringLiteral("neither http nor https") << QByteArray();
    QTest::newRow("set refuses an unknown key")
        << QByteArray()
        << QStringList{config, set, QStringLiteral("Import_Url"), QStringLiteral("http://a.test/")} << 2
        << QString() << QStringLiteral("did you mean ImportUrl?") << QByteArray();
    QTest::newRow("set names the key meant whatever its case")
        << QByteArray()
        << QStringList{config, set, QStringLiteral("import_url"), QStringLiteral("http://a.test/")} << 2
        << QString() << QStringLiteral("did you mean ImportUrl?") << QByteArray();
    QTest::newRow("set keeps every other byte of the file")
        << QByteArray("\xEF\xBB\xBF; mine\r\n[General]\r\n  timeout = 3 \r\n\r\n[Other]\r\nx=1")
        << QStringList{config, set, QStringLiteral("Timeout"), QStringLiteral("17")} << 0
        << QStringLiteral("Set Timeout = 17") << QString()
        << QByteArray("\xEF\xBB\xBF; mine\r\n[General]\r\nTimeout=17\r\n\r\n[Other]\r\nx=1");
    QTest::newRow("set refuses a FIFO in place of the file, without waiting on it")
        << QByteArray("@FIFO@") << QStringList{config, set, QStringLiteral("Timeout"), QStringLiteral("17")}
        << 2 << QString() << QStringLiteral("@INI@: it is not a regular file") << QByteArray("@FIFO@");
    QTest::newRow("show names the key a typo meant")
        << QByteArray("[General]\nImprtUrl=http://a.test/\n") << QStringList{config, show} << 0
        << QStringLiteral(" (default: the built-in board)\n")
        << QStringLiteral("unknown key ImprtUrl; did you mean ImportUrl?") << QByteArray();
    QTest::newRow("show refuses a URL creation refuses")
        << QByteArray("[General]\nImportUrl=htps://board.test/\n") << QStringList{config, show} << 2
        << QString() << QStringLiteral("ImportUrl in [General] of @INI@") << QByteArray();
    // A setting to mend is bad input, not a missing server; post warns of a typo as config show does.
    QTest::newRow("post with a setting that does not parse")
        << QByteArray("[General]\nTimeout=soon\nImprtUrl=http://a.test/\n")
        << QStringList{QStringLiteral("post"), QStringLiteral("-a"), QStringLiteral("Add")} << 2 << QString()
        << QStringLiteral("did you mean ImportUrl?") << QByteArray();
    QTest::newRow("set refuses a second line")
        << QByteArray() << QStringList{config, set, QStringLiteral("ClientKey"), QStringLiteral("a\n[Other]")}
        << 2 << QString() << QStringLiteral("one line") << QByteArray();
    const QString board = QStringLiteral("--board");
    const QByteArray boards(
        "[General]\nTimeout=5\nImportUrl=https://a.test/\n[Board North]\nImportUrl=https://n.test/\n");
    QTest::newRow("show of a board names where each value comes from")
        << boards << QStringList{config, show, board, QStringLiteral("north")} << 0
        << QStringLiteral("  ImportUrl = https://n.test/  (from [Board North])\n"
                          "  ConnectTimeout = 60 (default)\n"
                          "  Timeout = 5  (from [General])\n")
        << QString() << QByteArray();
    // An empty value keeps what the key has without it: for a board, [General]'s.
    QTest::newRow("show of a board that empties a key gives [General]'s value")
        << QByteArray("[General]\nTimeout=5\n[Board North]\nTimeout=\nMaxInFlight=3\n")
        << QStringList{config, show, board, QStringLiteral("north")} << 0
        << QStringLiteral("  Timeout = 5  (from [General])\n  ClientCertificate = (none) (default)\n")
        << QString() << QByteArray();
    QTest::newRow("show names a key misspelt by hand with what it meant")
        << QByteArray("[General]\nMaxInFlite=4\n") << QStringList{config, show} << 0
        << QStringLiteral("  MaxInFlight = 1 (default)\n")
        << QStringLiteral("unknown key MaxInFlite; did you mean MaxInFlight?") << QByteArray();
    QTest::newRow("show names a misspelt board")
        << boards << QStringList{config, show, board, QStringLiteral("Nroth")} << 2 << QString()
        << QStringLiteral("unknown board Nroth (the boards: default, North); did you mean North?")
        << QByteArray();
    QTest::newRow("show takes a board's section and warns of a key it does not read")
        << QByteArray("[General]\nJournalDays=0\n[Board north]\nMaxInFlihgt=4\nDebugMode=1\n")
        << QStringList{config, show} << 0 << QStringLiteral("  JournalDays = 0\n")
        << QStringLiteral("@INI@:4: unknown key MaxInFlihgt; did you mean MaxInFlight?\n"
                          "orvex-postjob: warning: @INI@:5: DebugMode is not read in a board's section")
        << QByteArray();
    QTest::newRow("set into a board's section keeps [General]")
        << boards << QStringList{config,
                                 set,
                                 board,
                                 QStringLiteral("NORTH"),
                                 QStringLiteral("maxinflight"),
                                 QStringLiteral("8")}
        << 0 << QString() << QString()
        << QByteArray(
               "[General]\nTimeout=5\nImportUrl=https://a.test/\n[Board North]\nImportUrl=https://n.test/\n"
               "MaxInFlight=8\n");
    QTest::newRow("set adds a missing board at the end")
        << QByteArray("[General]\nTimeout=5\n") << QStringList{config,
                                                               set,
                                                               board,
                                                               QStringLiteral("south"),
                                                               QStringLiteral("Timeout"),
                                                               QStringLiteral("9")}
        << 0 << QString() << QStringLiteral("added the board south")
        << QByteArray("[General]\nTimeout=5\n\n[Board south]\nTimeout=9\n");
    QTest::newRow("set refuses the component's key in a board")
        << boards << QStringList{config,
                                 set,
                                 board,
                                 QStringLiteral("North"),
                                 QStringLiteral("JournalDays"),
                                 QStringLiteral("5")}
        << 2 << QString() << QStringLiteral("JournalDays is the component's") << QByteArray();
    QTest::newRow("set refuses a board name that is no section name")
        << QByteArray() << QStringList{config,
                                       set,
                                       board,
                                       QStringLiteral("a]b"),
                                       QStringLiteral("Timeout"),
                                       QStringLiteral("9")}
        << 2 << QString() << QStringLiteral("without brackets") << QByteArray();
    QTest::newRow("set refuses a journal that keeps nothing for a day")
        << QByteArray() << QStringList{config, set, QStringLiteral("JournalDays"), QStringLiteral("a year")}
        << 2 << QString() << QStringLiteral("JournalDays:") << QByteArray();
    QTest::newRow("show gives the journal without its password")
        << QByteArray("[General]\nJournal=postgresql://poster:secret@db.example/journal?password=secret&"
                      "sslmode=require\n")
        << QStringList{config, show} << 0
        << QStringLiteral("  Journal = postgresql://db.example/journal?sslmode=require\n") << QString()
        << QByteArray();
    QTest::newRow("set refuses a journal URI libpq cannot read, naming the key")
        << QByteArray()
        << QStringList{config, set, QStringLiteral("Journal"),
                       QStringLiteral("postgresql://poster:secret@db/journal?colour=blue")}
        << 2 << QString() << QStringLiteral("Journal: \"postgresql://db/journal?colour=blue\" does not parse")
        << QByteArray();
    QTest::newRow("path lists the user's file first when no server is registered")
        << QByteArray("[General]\n") << QStringList{config, QStringLiteral("path")} << 0
        << QStringLiteral("@INI@  (read)\n") << QString() << QByteArray();
}

void TestPostJobTool::configShowsAndSets() {
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QByteArray, iniAfter);

    const QTemporaryDir folder;
    const QString iniPath = folder.filePath(QStringLiteral("config/OrvexKelPostJob/OrvexKelPostJob.ini"));
    if (!ini.isEmpty())
        QVERIFY(!writeFile(folder, ini, QStringLiteral("OrvexKelPostJob.ini")).isEmpty());
    if (!ini.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(iniPath).path()));
        QVERIFY(QFile::setPermissions(QFileInfo(iniPath).path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    if (ini == "@FIFO@") {
        QVERIFY(QFile::remove(folder.filePath(QStringLiteral("OrvexKelPostJob.ini"))));
        QCOMPARE(::mkfifo(QFile::encodeName(iniPath).constData(), 0600), 0);
    } else if (!ini.isEmpty()) {
        QVERIFY(QFile::rename(folder.filePath(QStringLiteral("OrvexKelPostJob.ini")), iniPath));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), folder.filePath(QStringLiteral("none")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), folder.filePath(QStringLiteral("none")));

    const ToolRun run = runTool(arguments, environment);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    QVERIFY2(run.out.contains(out.replace(QStringLiteral("@INI@"), iniPath)), qPrintable(run.out));
    QVERIFY2(err.isEmpty() ? run.err.isEmpty()
                           : run.err.contains(err.replace(QStringLiteral("@INI@"), iniPath)),
             qPrintable(run.err));
    QVERIFY(!run.out.contains(QStringLiteral("secret")) && !run.err.contains(QStringLiteral("secret")));
    QFile file(iniPath);
    if (QFileInfo::exists(iniPath)) {
        // The settings are the user's alone, the folder made for them too.
        QCOMPARE(QFileInfo(QFileInfo(iniPath).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
        if (!iniAfter.isEmpty())
            QCOMPARE(QFileInfo(iniPath).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                     QFileDevice::Permissions());
    }
    if (ini == "@FIFO@") {
        QVERIFY(QFileInfo(iniPath).isSymLink() || !QFileInfo(iniPath).isFile());
        return;
    }
    // Only set writes, and only when it accepts the value.
    QCOMPARE(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(),
             iniAfter.isEmpty() ? ini : iniAfter);
}

void TestPostJobTool::historyReadsTheDaysLog_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("error");

    // The registered server lies in a folder whose name needs quoting in Exec=.
    const QString server = QStringLiteral(R"("@DIR@/my bin/OrvexKelPostJob")");
    const QString history = QStringLiteral("history");
    const QString date = QStringLiteral("--date");
    const QString header = QStringLiteral("Date        Time      Board    Action  JobCode  Result\n");
    QTest::newRow("date picks the file beside the server")
        << server << QStringList{history, date, QStringLiteral("2010-01-20")} << 0
        << header + QStringLiteral("2010-01-20  15:00:00  default  Add     J3       unknown\n") << QString();
    QTest::newRow("job filter") << server
                                << QStringList{history, date, QStringLiteral("2010-01-19"),
                                               QStringLiteral("--job"), QStringLiteral("J2")}
                                << 0
                                << header + QStringLiteral("2010-01-19  09:05:00  default  Add     J2       "
                                                           "F Timed out (-2147012894)\n")
                                << QString();
    QTest::newRow("state folder when the server's folder is not writable")
        << QStringLiteral("/nonexistent/OrvexKelPostJob")
        << QStringList{history, date, QStringLiteral("2010-01-19")} << 0
        << header + QStringLiteral("2010-01-19  08:00:00  default  Add     J9       S7\n") << QString();
    // A log cannot tell its records from a reply written to look like one: it is no source of postings.
    QTest::newRow("an activity log holds no verifiable postings")
        << QString()
        << QStringList{history, QStringLiteral("--log"),
                       QStringLiteral("@DIR@/my bin/OrvexKelPostJobs 2010-01-22.log")}
        << 2 << QString() << QStringLiteral("no verifiable postings; give the posting journal");
    QTest::newRow("a journal named on the command line that is missing")
        << QString() << QStringList{history, QStringLiteral("--log"), QStringLiteral("/nonexistent.jsonl")}
        << 2 << QString() << QStringLiteral("cannot read /nonexistent.jsonl");
    // The day's log holds a reply forged to look like a record of its own; the journal is what counts,
    // and its lines of two servers written between each other stay apart.
    QTest::newRow("journal over a forged log")
        << server << QStringList{history, date, QStringLiteral("2010-01-22")} << 0
        << header + QStringLiteral("2010-01-22  10:00:00  default  Add     J1       S4711\n"
                                   "2010-01-22  10:00:01  default  Add     J5       F HTTP status 500\n"
                                   "2010-01-22  10:00:03  default  Add     J6       unknown\n"
                                   "2010-01-22  10:00:04  default  Add     J8       S4713\n")
        << QString();
    QTest::newRow("journal as a given file, json")
        << QString()
        << QStringList{history,
                       QStringLiteral("--json"),
                       QStringLiteral("--result"),
                       QStringLiteral("F"),
                       QStringLiteral("--log"),
                       QStringLiteral("@DIR@/my bin/OrvexKelPostJobs 2010-01-22.jsonl")}
        << 0
        << QStringLiteral(
               R"([{"time": "2010-01-22T10:00:01.000+00:00", "board": "default", "host": "", "action": "Add", "jobCode": "J5", "result": "F",
                               "httpStatus": 500}])")
        << QString();
    QTest::newRow("days from and to, failures only")
        << server
        << QStringList{history,
                       QStringLiteral("--from"),
                       QStringLiteral("2010-01-19"),
                       QStringLiteral("--to"),
                       QStringLiteral("2010-01-22"),
                       QStringLiteral("--result"),
                       QStringLiteral("F")}
        << 0
        << header.left(header.size() - 7) + QStringLiteral("Result\n") +
               QStringLiteral("2010-01-19  09:05:00  default  Add     J2       F Timed out (-2147012894)\n"
                              "2010-01-22  10:00:01  default  Add     J5       F HTTP status 500\n")
        << QString();
    QTest::newRow("no password from a journal")
        << server << QStringList{history, QStringLiteral("--json"), date, QStringLiteral("2010-01-24")} << 0
        << QStringLiteral(
               R"([{"time": "2010-01-24T09:00:00.000+00:00", "board": "default", "host": "", "action": "Add", "jobCode": "J8", "result": "F",
                               "errorNumber": -2147012891,
                               "errorDescription": "The URL \"https://board.test/x\" is not valid"}])")
        << QString();
    // Widths count a text's UTF-16 units, not its bytes: an umlaut is one, an emoji beyond the BMP two.
    QTest::newRow("job codes beyond ASCII")
        << server << QStringList{history, date, QStringLiteral("2010-01-23")} << 0
        << QStringLiteral("Date        Time      Board    Action  JobCode      Result\n"
                          "2010-01-23  09:00:00  default  Add     K\u00f6ln-S\u00fcd-12  S1\n"
                          "2010-01-23  09:01:00  default  Add     \U0001F373x          S2\n")
        << QString();
    QTest::newRow("a day with only its log lists nothing")
        << server << QStringList{history, date, QStringLiteral("2010-01-21")} << 0 << QString() << QString();
    QTest::newRow("a device is no log")
        << QString() << QStringList{history, QStringLiteral("--log"), QStringLiteral("/dev/zero")} << 2
        << QString() << QStringLiteral("not a regular file");
    QTest::newRow("a journal that is no journal")
        << QString()
        << QStringList{history, QStringLiteral("--log"), QStringLiteral("@DIR@/my bin/notes.jsonl")} << 2
        << QString() << QStringLiteral("not a posting journal");
    // A database of two boards, written where the offsets were +05:30 and -03:00: each row shows the
    // clock of its own place, whatever this machine's zone.
    const QString database = QStringLiteral("@DIR@/boards/OrvexKelPostJob.sqlite3");
    const QString log = QStringLiteral("--log");
    // Rows from two machines that share a journal name them; rows from one do not.
    QTest::newRow("a database by path, one board, two hosts")
        << QString()
        << QStringList{history, log, database, QStringLiteral("--board"), QStringLiteral("north")} << 0
        << QStringLiteral("Date        Time      Host      Board  Action  JobCode  Result\n"
                          "2010-01-25  09:01:00  pune-1    north  Add     J1       F HTTP status 500\n"
                          "2010-01-25  09:02:00  recife-2  north  Add     J1       S12\n")
        << QString();
    QTest::newRow("one host's postings")
        << QString()
        << QStringList{history, log, database, QStringLiteral("--host"), QStringLiteral("pune-1")} << 0
        << QStringLiteral("Date        Time      Board    Action  JobCode  Result\n"
                          "2010-01-25  09:00:00  default  Add     J1       S11\n"
                          "2010-01-25  09:01:00  north    Add     J1       F HTTP status 500\n")
        << QString();
    QTest::newRow("latest: what is live where")
        << QString()
        << QStringList{history, log, database, QStringLiteral("--latest"), QStringLiteral("--json")} << 0
        << QStringLiteral(
               R"([{"time": "2010-01-25T09:00:00.000+05:30", "board": "default", "host": "pune-1", "action": "Add",
                    "jobCode": "J1", "result": "S11", "jobId": "11", "httpStatus": 200, "deliveryClass": "posted"},
                   {"time": "2010-01-25T09:03:00.000-03:00", "board": "default", "host": "recife-2", "action": "Add",
                    "jobCode": "J2", "result": "unknown"},
                   {"time": "2010-01-25T09:02:00.000-03:00", "board": "north", "host": "recife-2", "action": "Add",
                    "jobCode": "J1", "result": "S12", "jobId": "12", "httpStatus": 200, "deliveryClass": "posted"}])")
        << QString();
    // North's J1 failed once, then got S: its last outcome is no failure.
    QTest::newRow("latest filters the last outcomes, not the postings")
        << QString() << QStringList{history,
                                    log,
                                    database,
                                    QStringLiteral("--latest"),
                                    QStringLiteral("--result"),
                                    QStringLiteral("F")}
        << 0 << QString() << QString();
    QTest::newRow("latest is of every day")
        << QString() << QStringList{history, QStringLiteral("--latest"), date, QStringLiteral("2010-01-25")}
        << 2 << QString() << QStringLiteral("--latest looks at every day");
    QTest::newRow("bad result filter")
        << server << QStringList{history, QStringLiteral("--result"), QStringLiteral("s")} << 2 << QString()
        << QStringLiteral("S, F or unknown");
    QTest::newRow("no registered server")
        << QString() << QStringList{history} << 4 << QString()
        << QStringLiteral("/none/dbus-1/services/OrvexKelPostJob.PostJob.service");
}

void TestPostJobTool::historyReadsTheDaysLog() {
    QFETCH(QString, exec);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, error);

    const QTemporaryDir folder;
    const QDir root(folder.path());
    auto write = [&root](const QString &path, const QByteArray &content) {
        QVERIFY(root.mkpath(QFileInfo(root.filePath(path)).path()));
        QFile file(root.filePath(path));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    };
    // A journal's start line, and its end line when the exchange ended.
    auto journal = [](const QString &time, const QString &jobCode, const QString &end) {
        const QString start =
            QStringLiteral(R"({"event":"start","time":"%1","pid":1,"object":"/o/1","call":%2,)"
                           R"("action":"Add","jobCode":"%3"})")
                .arg(time, QString::number(qHash(jobCode) % 100000), jobCode);
        if (end.isEmpty())
            return (start + u'\n').toUtf8();
        return (start + u'\n' +
                QString(start).replace(QStringLiteral("\"start\""), QStringLiteral("\"end\"")).chopped(1) +
                u',' + end + QStringLiteral("}\n"))
            .toUtf8();
    };
    write(
        QStringLiteral("my bin/OrvexKelPostJobs 2010-01-19.jsonl"),
        journal(
            u"2010-01-19T09:00:00.000+00:00"_s, u"J1"_s,
            uR"("result":"S4711","jobId":"4711","httpStatus":200,"errorNumber":0,"errorDescription":"")"_s) +
            journal(
                u"2010-01-19T09:05:00.000+00:00"_s, u"J2"_s,
                uR"("result":"F","jobId":"","httpStatus":0,"errorNumber":-2147012894,"errorDescription":"Timed out")"_s));
    write(QStringLiteral("my bin/OrvexKelPostJobs 2010-01-20.jsonl"),
          journal(u"2010-01-20T15:00:00.000+00:00"_s, u"J3"_s, QString()));
    write(QStringLiteral("my bin/OrvexKelPostJobs 2010-01-23.jsonl"),
          journal(u"2010-01-23T09:00:00.000+00:00"_s, u"K\u00f6ln-S\u00fcd-12"_s,
                  uR"("result":"S1","jobId":"1","httpStatus":200,"errorNumber":0,"errorDescription":"")"_s) +
              journal(
                  u"2010-01-23T09:01:00.000+00:00"_s, u"\U0001F373x"_s,
                  uR"("result":"S2","jobId":"2","httpStatus":200,"errorNumber":0,"errorDescription":"")"_s));
    // A day with its log only lists nothing: the log is not read.
    write(QStringLiteral("my bin/OrvexKelPostJobs 2010-01-21.log"),
          "\"1/21/2010 9:00:00 AM\",\"Add\",\"FORGED\",\"\"\r\n");
    write(QStringLiteral("my bin/OrvexKelPostJobs 2010-01-22.log"),
          "\"1/22/2010 10:00:00 AM\",\"Add\",\"J1\",\"\"\r\n"
          "\"1/22/2010 10:00:01 AM\",\"Server Response\",\"success=0\r\n"
          "\"1/22/2010 10:00:01 AM\",\"Add\",\"FAKE\",\"\"\r\n"
          "\",\"\r\n\"\r\n");
    write(
        QStringLiteral("my bin/OrvexKelPostJobs 2010-01-22.jsonl"),
        R"({"event":"start","time":"2010-01-22T10:00:00.000+00:00","pid":100,"object":"/o/1","call":1,"action":"Add","jobCode":"J1"}
{"event":"start","time":"2010-01-22T10:00:01.000+00:00","pid":200,"object":"/o/1","call":1,"action":"Add","jobCode":"J5"}
{"event":"end","time":"2010-01-22T10:00:02.000+00:00","pid":100,"object":"/o/1","call":1,"action":"Add","jobCode":"J1","result":"S4711","jobId":"4711","httpStatus":200,"errorNumber":0,"errorDescription":"","replyBytes":20,"durationMs":5}
{"event":"end","time":"2010-01-22T10:00:02.500+00:00","pid":200,"object":"/o/1","call":1,"action":"Add","jobCode":"J5","result":"F","jobId":"","httpStatus":500,"errorNumber":0,"errorDescription":"","replyBytes":0,"durationMs":7}
{"event":"start","time":"2010-01-22T10:00:03.000+00:00","pid":100,"object":"/o/1","call":2,"action":"Add","jobCode":"J6"}
{"event":"start","time":"2010-01-22T10:00:04.000+00:00","pid":100,"object":"/o/1","call":3,"action":"Add","jobCode":"J8"}
{"event":"end","time":"2010-01-22T10:00:05.000+00:00","pid":100,"object":"/o/1","call":3,"action":"Add","jobCode":"J8","result":"S4713","jobId":"4713","httpStatus":200,"errorNumber":0,"errorDescription":"","replyBytes":20,"durationMs":5}
{"event":"end","pid":100,"obj
)");
    write(QStringLiteral("my bin/OrvexKelPostJobs 2010-01-24.jsonl"),
          journal(u"2010-01-24T09:00:00.000+00:00"_s, u"J8"_s,
                  uR"("result":"F","jobId":"","httpStatus":0,"errorNumber":-2147012891,)"
                  uR"("errorDescription":"The URL \"https://user:secret@board.test/x\" is not valid")"_s));
    write(QStringLiteral("my bin/notes.txt"), "hello\nthis is no log\n");
    write(QStringLiteral("my bin/notes.jsonl"), "[1, 2]\n");
    write(QStringLiteral("state/OrvexKelPostJob/OrvexKelPostJobs 2010-01-19.jsonl"),
          journal(u"2010-01-19T08:00:00.000+00:00"_s, u"J9"_s,
                  uR"("result":"S7","jobId":"7","httpStatus":200,"errorNumber":0,"errorDescription":"")"_s));
    writeBoardsJournal(root.filePath(QStringLiteral("boards")));
    if (!exec.isEmpty()) {
        write(QStringLiteral("data/dbus-1/services/OrvexKelPostJob.PostJob.service"),
              "[D-BUS Service]\nName=OrvexKelPostJob.PostJob\nExec=" +
                  exec.replace(QStringLiteral("@DIR@"), root.path()).toUtf8() + '\n');
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), root.filePath(QStringLiteral("none")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), root.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));

    const ToolRun run =
        runTool(arguments.replaceInStrings(QStringLiteral("@DIR@"), root.path()), environment);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    if (arguments.contains(QStringLiteral("--json"))) {
        const QJsonDocument expected = QJsonDocument::fromJson(out.toUtf8());
        QVERIFY(expected.isArray());
        QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()), expected);
    } else {
        QCOMPARE(run.out, out);
    }
    QVERIFY2(error.isEmpty() ? run.err.isEmpty() : run.err.contains(error), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestPostJobTool)
#include "tst_postjobtool.moc"
