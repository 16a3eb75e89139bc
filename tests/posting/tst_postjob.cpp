#include "automationerror.h"
#include "boardendpoint.h"
#include "clock.h"
#include "errortable.h"
#include "filesizelimit.h"
#include "hostcontext.h"
#include "postjob.h"
#include "retryclock.h"
#include "stampfilename.h"
#include "statusview.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What one fake request object was asked to do, kept beyond its life.
struct RequestLog {
    int created = 0;
    QList<Orvex::HttpSettings> settings; // what each was made with
    QStringList opened;                  // "METHOD URL async"
    QStringList sent;
};

// Stands in for the request object only where the real one cannot produce the case.
class FakeRequest final : public Orvex::HttpRequest {
public:
    FakeRequest(RequestLog &log, int readyState, int status, QString reply,
                std::optional<Orvex::AutomationError> sendError,
                Orvex::DeliveryClass failed = Orvex::DeliveryClass::NotSent, QString retryAfter = {})
        : m_log(log)
        , m_readyState(readyState)
        , m_status(status)
        , m_reply(std::move(reply))
        , m_sendError(std::move(sendError))
        , m_failed(failed)
        , m_retryAfter(std::move(retryAfter)) {}
    void open(const QString &method, const QString &url, bool async) override {
        m_log.opened.append(method + u' ' + url + (async ? u" async"_s : u" sync"_s));
    }
    void send(const QByteArray &body) override {
        m_log.sent.append(QString::fromLatin1(body));
        if (m_sendError)
            throw *m_sendError;
    }
    int readyState() const override { return m_readyState; }
    int status() const override { return m_status; }
    QString responseText() const override { return m_reply; }
    QString getResponseHeader(const QString &name) const override {
        return name == u"Retry-After" ? m_retryAfter : QString();
    }
    Orvex::DeliveryClass failedDelivery() const override { return m_failed; }

private:
    RequestLog &m_log;
    int m_readyState;
    int m_status;
    QString m_reply;
    std::optional<Orvex::AutomationError> m_sendError;
    Orvex::DeliveryClass m_failed;
    QString m_retryAfter;
};

// Time that passes only by the waits asked of it, so retries cost no real time.
class SteppingRetryClock final : public Orvex::RetryClock {
public:
    TimePoint now() const override { return m_now; }
    bool sleep(std::chrono::milliseconds delay) override {
        waits.append(delay);
        m_now += delay;
        return !stopped;
    }
    QList<std::chrono::milliseconds> waits;
    bool stopped = false;

private:
    TimePoint m_now;
};

// One answer of a scripted board: a completed status with its Retry-After, or a failed send.
struct Answer {
    int status = 200;
    QString retryAfter;
    std::optional<Orvex::DeliveryClass> failed;
};

class TextStatus final : public Orvex::StatusView {
public:
    QString statusText() const override { return m_text; }
    void setStatusText(const QString &text) override {
        ++writes;
        if (failOnWrite == writes)
            throw Orvex::AutomationError(-2147418113, u"frmPostJob"_s, u"Catastrophic failure"_s);
        m_text = text;
    }
    int writes = 0;
    int failOnWrite = 0; // 0: never

private:
    QString m_text;
};

const QString RecordTime = u"\"1/19/2010 3:07:45 PM\""_s;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SanitizedAllocator = true;
#elif defined(__has_feature)
constexpr bool SanitizedAllocator = __has_feature(address_sanitizer);
#else
constexpr bool SanitizedAllocator = false;
#endif

// Caps the address space a little above what the process holds now, so that a large allocation fails as
// on a machine out of memory; the previous limit comes back when the cap goes.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(qint64 headroomBytes) {
        QFile statm(u"/proc/self/statm"_s);
        if (!statm.open(QIODevice::ReadOnly) || ::getrlimit(RLIMIT_AS, &m_previous) != 0)
            return;
        const qint64 pages = statm.readLine().split(' ').value(0).toLongLong();
        rlimit capped = m_previous;
        capped.rlim_cur = rlim_t(pages * ::sysconf(_SC_PAGESIZE) + headroomBytes);
        m_active = pages > 0 && capped.rlim_cur < m_previous.rlim_cur && ::setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~AddressSpaceCap() {
        if (m_active)
            ::setrlimit(RLIMIT_AS, &m_previous);
    }
    AddressSpaceCap(const AddressSpaceCap &) = delete;
    AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;

    bool isActive() const { return m_active; }

private:
    rlimit m_previous{};
    bool m_active = false;
};

} // namespace

class TestPostJob : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void field_data();
    void field();
    void fieldFailureLeavesTheBodyAsItWas();
    void actionWithoutFieldsPostsBareDocument();
    void postXmlDrivesAFreshRequestEachTime();
    void settingsReachEveryRequest();
    void showsNoJournalPassword_data();
    void showsNoJournalPassword();
    void readsSettings_data();
    void readsSettings();
    void judgesSettingValues_data();
    void judgesSettingValues();
    void replyOutsideCompletedExchange_data();
    void replyOutsideCompletedExchange();
    void transferFailureTakesFailurePath_data();
    void transferFailureTakesFailurePath();
    void requestThatCannotBeCreated();
    void windowFailure_data();
    void windowFailure();
    void writeLogAppendsRecords();
    void unwritableLogNeverFails_data();
    void unwritableLogNeverFails();
    void objectsOfTwoDaysWriteTwoFiles();
    void debugCopy_data();
    void debugCopy();
    void debugCopyAppendsToExistingFile();
    void debugCopyNeverGoesThroughALink_data();
    void debugCopyNeverGoesThroughALink();
    void fieldsPastTheBoundAreRefused();
    void fullDiskLosesWholeRecordsOnly_data();
    void fullDiskLosesWholeRecordsOnly();
    void retries_data();
    void retries();

private:
    PostJob makeJob(bool debugMode = false);
    void answerWith(int readyState, int status, const QString &reply,
                    std::optional<Orvex::AutomationError> sendError = std::nullopt);
    QString logText() const;
    QStringList debugCopies() const;
    bool plantUnwritableFiles(const QString &target) const;
    QStringList allEntries() const;

    std::optional<QTemporaryDir> m_folder;
    Orvex::FixedClock m_clock;
    TextStatus m_status;
    RequestLog m_requests;
    std::optional<Orvex::HostContext> m_host;
};

void TestPostJob::init() {
    m_folder.emplace();
    QVERIFY(m_folder->isValid());
    m_status = TextStatus();
    m_requests = RequestLog();
    m_clock.setNow(QDateTime(QDate(2010, 1, 19), QTime(15, 7, 45, 520)));
    m_host.emplace(Orvex::ComponentFolders(m_folder->path()), m_clock, m_status, Orvex::HttpRequestFactory());
    answerWith(4, 200, u"success=1&jobid=4711"_s);
}

PostJob TestPostJob::makeJob(bool debugMode) {
    Orvex::ComponentSettings settings;
    settings.debugMode = debugMode;
    return PostJob(*m_host, m_folder->path() + u"\\OrvexKelPostJobs 2010-01-19.log"_s, settings);
}

void TestPostJob::answerWith(int readyState, int status, const QString &reply,
                             std::optional<Orvex::AutomationError> sendError) {
    m_host->requestFactory =
        [=, this](const Orvex::HttpSettings &settings) -> std::unique_ptr<Orvex::HttpRequest> {
        ++m_requests.created;
        m_requests.settings.append(settings);
        return std::make_unique<FakeRequest>(m_requests, readyState, status, reply, sendError);
    };
}

QString TestPostJob::logText() const {
    QFile file(m_folder->filePath(u"OrvexKelPostJobs 2010-01-19.log"_s));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList TestPostJob::debugCopies() const {
    return QDir(m_folder->path()).entryList({u"*.xml"_s}, QDir::Files, QDir::Name);
}

// Beside the log: links, a second name of target, and a folder and a file that are not the user's alone
// (another user's only where the test runs as root).
bool TestPostJob::plantUnwritableFiles(const QString &target) const {
    const QDir folder(m_folder->path());
    const auto native = [&](const QString &name) { return QFile::encodeName(folder.filePath(name)); };
    bool planted =
        QFile::link(target, folder.filePath(u"link.log"_s)) &&
        QFile::link(folder.filePath(u"created-through-link"_s), folder.filePath(u"dangling.log"_s)) &&
        ::link(QFile::encodeName(target).constData(), native(u"hard-link.log"_s).constData()) == 0 &&
        folder.mkdir(u"open-folder"_s) && ::chmod(native(u"open-folder"_s).constData(), 0777) == 0;
    if (::geteuid() == 0) {
        QFile theirs(folder.filePath(u"their.log"_s));
        planted = planted && folder.mkdir(u"their-folder"_s) && theirs.open(QIODevice::WriteOnly) &&
                  ::chown(native(u"their-folder"_s).constData(), 65534, 65534) == 0 &&
                  ::chown(native(u"their.log"_s).constData(), 65534, 65534) == 0;
    }
    return planted;
}

// Every entry below the test's folder, with its size.
QStringList TestPostJob::allEntries() const {
    QStringList entries;
    QDirIterator it(m_folder->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // The posting journal is a file of its own beside the log, written whatever becomes of the log.
        if (it.fileName().endsWith(u".jsonl"))
            continue;
        entries.append(it.filePath() + u' ' + QString::number(it.fileInfo().size()));
    }
    entries.sort();
    return entries;
}

void TestPostJob::field_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("jobCode");
    QTest::addColumn<QString>("xmlBody");

    QTest::newRow("job code unescaped, element escaped")
        << QStringList{u"JobCode"_s} << QStringList{u"A&B"_s} << u"A&B"_s << u"<JobCode>A&amp;B</JobCode>"_s;
    QTest::newRow("job code name compared with case")
        << QStringList{u"jobcode"_s} << QStringList{u"J1"_s} << QString() << u"<jobcode>J1</jobcode>"_s;
    QTest::newRow("last job code wins, every element kept")
        << QStringList{u"JobCode"_s, u"Title"_s, u"JobCode"_s} << QStringList{u"J1"_s, u"Clerk"_s, u"J2"_s}
        << u"J2"_s << u"<JobCode>J1</JobCode><Title>Clerk</Title><JobCode>J2</JobCode>"_s;
}

void TestPostJob::field() {
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    QFETCH(QString, jobCode);
    QFETCH(QString, xmlBody);

    PostJob job = makeJob();
    for (qsizetype i = 0; i < names.size(); ++i)
        QVERIFY(job.Field(names.at(i), values.at(i)).isEmpty());
    QCOMPARE(job.jobCode(), jobCode);
    QCOMPARE(job.xmlBody(), xmlBody);
}

void TestPostJob::fieldFailureLeavesTheBodyAsItWas() {
    if (SanitizedAllocator)
        QSKIP("the sanitizer's allocator aborts where the system's returns no memory");
    PostJob job = makeJob();
    job.Field(u"JobCode"_s, u"J1"_s);
    const QString before = job.xmlBody();
    // Far beyond the headroom, so the element cannot grow past its start tag.
    const QString value(32 * 1024 * 1024, u'x');

    bool outOfMemory = false;
    {
        const AddressSpaceCap cap(8 * 1024 * 1024);
        if (!cap.isActive())
            QSKIP("the address space cannot be capped here");
        try {
            job.Field(u"JobCode"_s, value);
        } catch (const std::bad_alloc &) {
            outOfMemory = true;
        }
    }
    QVERIFY(outOfMemory);
    QCOMPARE(job.xmlBody(), before);
    QCOMPARE(job.jobCode(), u"J1"_s);
}

void TestPostJob::actionWithoutFieldsPostsBareDocument() {
    PostJob job = makeJob();
    QCOMPARE(job.Action(u"Add"_s), u"S4711"_s);
    QCOMPARE(
        m_requests.sent,
        QStringList{
            u"<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?><JobPosting><Action>Add</Action>"
            "</JobPosting>"_s});
    QCOMPARE(m_status.statusText(), u"Posting \r\nPosted "_s);
    QCOMPARE(logText(), RecordTime + u",\"Add\",\"\",\"\"\r\n"_s + RecordTime +
                            u",\"Server Response\",\"success=1&jobid=4711\",\"\r\n\"\r\n"_s);
}

void TestPostJob::postXmlDrivesAFreshRequestEachTime() {
    PostJob job = makeJob();
    job.Field(u"JobCode"_s, u"J1"_s);
    QCOMPARE(job.Action(u"Add"_s), u"S4711"_s);
    QVERIFY(job.xmlBody().isEmpty());
    job.Field(u"Title"_s, u"Clerk"_s);
    QCOMPARE(job.Action(u"Update"_s), u"S"_s);

    QCOMPARE(m_requests.created, 2);
    const QString opened = u"POST "_s + Orvex::boardEndpointUrl() + u" sync"_s;
    QCOMPARE(m_requests.opened, (QStringList{opened, opened}));
    QVERIFY(Orvex::boardEndpointUrl().startsWith(u"http://"_s));
    QVERIFY(Orvex::boardEndpointUrl().endsWith(u"/cgi-bin/importJobs_xml.cgi"_s));
    // Each posting carries only the fields given since the last one; the job code stays.
    QVERIFY(m_requests.sent.at(1).contains(u"<Action>Update</Action><Title>Clerk</Title></JobPosting>"_s));
    QCOMPARE(m_status.statusText(), u"Posting J1\r\nPosted J1"_s);
}

void TestPostJob::settingsReachEveryRequest() {
    Orvex::ComponentSettings settings;
    settings.importUrl = u"https://board.example/import"_s;
    settings.http.timeout = 7s;
    settings.http.clientCertificate = u"/etc/board/client.pem"_s;
    PostJob job(*m_host, m_folder->path() + u"\\OrvexKelPostJobs 2010-01-19.log"_s, settings);
    QCOMPARE(job.Action(u"Add"_s), u"S4711"_s);
    QCOMPARE(job.Action(u"Add"_s), u"S4711"_s);

    const QString opened = u"POST https://board.example/import sync"_s;
    QCOMPARE(m_requests.opened, (QStringList{opened, opened}));
    QCOMPARE(m_requests.settings.size(), 2);
    for (const Orvex::HttpSettings &made : std::as_const(m_requests.settings)) {
        QCOMPARE(made.timeout, 7s);
        QCOMPARE(made.clientCertificate, settings.http.clientCertificate);
    }
}

namespace {

// The settings as one line, so that a row names only what it expects.
QString summary(const Orvex::ComponentSettings &settings) {
    return u"debug=%1 url=%2 connect=%3 timeout=%4 cert=%5 key=%6 reuse=%7 journal=%8 host=%9"_s.arg(
        QString::number(settings.debugMode), settings.importUrl,
        QString::number(settings.http.connectTimeout.count()), QString::number(settings.http.timeout.count()),
        settings.http.clientCertificate, settings.http.clientKey,
        QString::number(settings.http.reuseConnection), settings.journal, settings.hostName);
}

QString summaryWith(const std::function<void(Orvex::ComponentSettings &)> &change) {
    Orvex::ComponentSettings settings;
    change(settings);
    return summary(settings);
}

} // namespace

void TestPostJob::readsSettings_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("expected"); // "<dir>" stands for the INI file's folder
    QTest::addColumn<QString>("badKey");   // the key a creation error names; empty for none
    QTest::addColumn<int>("errorNumber");

    using S = Orvex::ComponentSettings;
    const QString defaults = summary(S());
    QTest::newRow("no file") << QByteArray() << defaults << QString() << 0;
    QTest::newRow("none of the keys")
        << QByteArray("[General]\nOther=1\n[Else]\nTimeout=soon\n") << defaults << QString() << 0;
    const QString longUrl = u"http://board.example/cgi-bin/importJobs_xml.cgi?"_s + QString(300, u'q');
    QTest::newRow("ImportUrl read whole")
        << "[General]\nImportUrl=" + longUrl.toUtf8() + "\n"
        << summaryWith([&](S &s) { s.importUrl = longUrl; }) << QString() << 0;
    QTest::newRow("time limits in seconds")
        << QByteArray("[General]\nTimeout=2\nConnectTimeout=3600\n")
        << summaryWith([](S &s) { s.http.timeout = 2s, s.http.connectTimeout = 3600s; }) << QString() << 0;
    QTest::newRow("keys in any letter case")
        << QByteArray("[general]\ntimeout=5\nDEBUGMODE=true\n")
        << summaryWith([](S &s) { s.http.timeout = 5s, s.debugMode = true; }) << QString() << 0;
    QTest::newRow("a relative PEM file lies beside the INI file")
        << QByteArray("[General]\nClientCertificate=client.pem\nClientKey=/etc/board/key.pem\n")
        << summaryWith([](S &s) {
               s.http.clientCertificate = u"<dir>/client.pem"_s, s.http.clientKey = u"/etc/board/key.pem"_s;
           })
        << QString() << 0;
    QTest::newRow("ReuseConnection") << QByteArray("[General]\nReuseConnection=1\n")
                                     << summaryWith([](S &s) { s.http.reuseConnection = true; }) << QString()
                                     << 0;
    QTest::newRow("an empty value keeps the default")
        << QByteArray("[General]\nTimeout=\nImportUrl=\nReuseConnection=\n") << defaults << QString() << 0;

    const int typeMismatch = Orvex::ErrorNumber::TypeMismatch;
    const int outOfRange = Orvex::ErrorNumber::InvalidProcedureCall;
    QTest::newRow("Timeout not a number")
        << QByteArray("[General]\nTimeout=soon\n") << QString() << u"Timeout"_s << typeMismatch;
    QTest::newRow("Timeout not whole")
        << QByteArray("[General]\nTimeout=1.5\n") << QString() << u"Timeout"_s << typeMismatch;
    QTest::newRow("Timeout zero") << QByteArray("[General]\nTimeout=0\n") << QString() << u"Timeout"_s
                                  << outOfRange;
    QTest::newRow("Timeout negative")
        << QByteArray("[General]\nTimeout=-5\n") << QString() << u"Timeout"_s << outOfRange;
    QTest::newRow("ConnectTimeout beyond the largest")
        << QByteArray("[General]\nConnectTimeout=3601\n") << QString() << u"ConnectTimeout"_s << outOfRange;
    QTest::newRow("ReuseConnection neither 0 nor 1") << QByteArray("[General]\nReuseConnection=yes\n")
                                                     << QString() << u"ReuseConnection"_s << typeMismatch;
    QTest::newRow("DebugMode empty") << QByteArray("[General]\nDebugMode=\n") << QString() << u"DebugMode"_s
                                     << typeMismatch;
    QTest::newRow("ImportUrl with a mistyped scheme")
        << QByteArray("[General]\nImportUrl=htps://board.test/import\n") << QString() << u"ImportUrl"_s
        << outOfRange;
    QTest::newRow("DebugMode read as the suite reads it, quotes and all")
        << QByteArray("[General]\nDebugMode=\"True\"\n") << summaryWith([](S &s) { s.debugMode = true; })
        << QString() << 0;
    QTest::newRow("Journal on a server's socket")
        << QByteArray("[General]\nJournal=postgresql:///journal?host=/run/postgresql\nHostName=desk-7\n")
        << summaryWith([](S &s) {
               s.journal = u"postgresql:///journal?host=/run/postgresql"_s, s.hostName = u"desk-7"_s;
           })
        << QString() << 0;
    QTest::newRow("Journal empty is the file")
        << QByteArray("[General]\nJournal=\nHostName=\n") << defaults << QString() << 0;
    QTest::newRow("Journal a path, not a URI")
        << QByteArray("[General]\nJournal=/srv/journal.sqlite3\n") << QString() << u"Journal"_s << outOfRange;
    QTest::newRow("Journal a URI libpq refuses")
        << QByteArray("[General]\nJournal=postgresql://poster:pw@db/journal?colour=blue\n") << QString()
        << u"Journal"_s << outOfRange;
    QTest::newRow("HostName with a space")
        << QByteArray("[General]\nHostName=desk 7\n") << QString() << u"HostName"_s << outOfRange;
    QTest::newRow("DebugMode beyond any number") << QByteArray("[General]\nDebugMode=1e999\n") << QString()
                                                 << u"DebugMode"_s << int(Orvex::ErrorNumber::Overflow);
}

void TestPostJob::readsSettings() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    QFETCH(QString, badKey);
    QFETCH(int, errorNumber);

    const QString iniFile = m_folder->filePath(u"OrvexKelPostJob.ini"_s);
    if (!ini.isNull()) {
        QFile file(iniFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size());
    }
    try {
        const Orvex::ComponentSettings settings = Orvex::ComponentSettings::read(iniFile);
        QVERIFY2(badKey.isEmpty(), "creation should have failed");
        QCOMPARE(summary(settings), QString(expected).replace(u"<dir>"_s, m_folder->path()));
    } catch (const Orvex::AutomationError &error) {
        QVERIFY2(!badKey.isEmpty(), qPrintable(error.description()));
        QCOMPARE(error.number(), errorNumber);
        // The user learns which file and which key to mend.
        QVERIFY2(error.description().contains(iniFile), qPrintable(error.description()));
        QVERIFY2(error.description().contains(badKey + u" in [General]"_s), qPrintable(error.description()));
    }
}

void TestPostJob::judgesSettingValues_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("parses");

    QTest::newRow("a time limit") << u"Timeout"_s << u"30"_s << true;
    QTest::newRow("a time limit that is no number") << u"ConnectTimeout"_s << u"soon"_s << false;
    QTest::newRow("names ignore letter case") << u"debugmode"_s << u"-1"_s << true;
    QTest::newRow("DebugMode never empty") << u"DebugMode"_s << QString() << false;
    QTest::newRow("an ImportUrl no request could post to") << u"ImportUrl"_s << u"ftp://x"_s << false;
    QTest::newRow("an https ImportUrl") << u"ImportUrl"_s << u"https://board.test/import"_s << true;
    QTest::newRow("no such key") << u"Timeot"_s << u"30"_s << false;
    QTest::newRow("a journal over TCP")
        << u"journal"_s << u"postgres://poster@db.example/journal?sslmode=verify-full"_s << true;
    QTest::newRow("a journal URI with a bad percent")
        << u"Journal"_s << u"postgresql://u:p%zz@db/j"_s << false;
}

void TestPostJob::judgesSettingValues() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, parses);
    const std::optional<QString> problem = Orvex::ComponentSettings::valueProblem(key, value);
    QCOMPARE(!problem, parses);
    if (problem)
        QVERIFY(!problem->isEmpty());
}

void TestPostJob::showsNoJournalPassword_data() {
    QTest::addColumn<QString>("value");

    QTest::newRow("in the user-info") << u"postgresql://poster:hunter2@db.example/journal"_s;
    QTest::newRow("as a parameter") << u"postgresql://db.example/journal?password=hunter2&sslmode=require"_s;
    QTest::newRow("in a URI libpq refuses") << u"postgresql://poster:hunter2@db/journal?colour=blue"_s;
    QTest::newRow("as a parameter libpq cannot decode") << u"postgresql:///journal?password=hunter2%zz"_s;
}

// No text shows a journal's password: not config's listing, not the refusal of a bad value.
void TestPostJob::showsNoJournalPassword() {
    QFETCH(QString, value);
    QVERIFY(!Orvex::ComponentSettings::shownValue(u"Journal", value).contains(u"hunter2"_s));
    const std::optional<QString> problem = Orvex::ComponentSettings::valueProblem(u"Journal", value);
    QVERIFY(!problem || !problem->contains(u"hunter2"_s));

    const QString iniFile = m_folder->filePath(u"OrvexKelPostJob.ini"_s);
    QFile file(iniFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\nJournal=" + value.toUtf8() + "\n");
    file.close();
    try {
        Orvex::ComponentSettings::read(iniFile);
    } catch (const Orvex::AutomationError &error) {
        QVERIFY2(!error.description().contains(u"hunter2"_s), qPrintable(error.description()));
    }
}

void TestPostJob::replyOutsideCompletedExchange_data() {
    QTest::addColumn<int>("readyState");
    QTest::addColumn<int>("status");

    QTest::newRow("exchange not complete") << 1 << 200;
    QTest::newRow("status other than 200") << 4 << 201;
}

void TestPostJob::replyOutsideCompletedExchange() {
    QFETCH(int, readyState);
    QFETCH(int, status);
    answerWith(readyState, status, u"success=1&jobid=4711"_s);

    PostJob job = makeJob();
    job.Field(u"JobCode"_s, u"J1"_s);
    QCOMPARE(job.Action(u"Add"_s), u"F"_s);
    QCOMPARE(logText(), RecordTime + u",\"Add\",\"J1\",\"\"\r\n"_s + RecordTime +
                            u",\"Server Response\",\"\",\"\r\n\"\r\n"_s);
    QCOMPARE(m_status.statusText(), u"Posting J1\r\nPosted J1"_s);
    QVERIFY(job.xmlBody().isEmpty());
}

void TestPostJob::transferFailureTakesFailurePath_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("recorded");

    QTest::newRow("cannot connect") << u"Couldn't connect to server"_s << u"Couldn't connect to server"_s;
    // The log is read by more people than the client: the address goes in without its user-info.
    QTest::newRow("address with a password")
        << u"The URL \"https://user:secret@board.example/x\" is not valid; so is ftp://a:b@h/"_s
        << u"The URL \"https://board.example/x\" is not valid; so is ftp://h/"_s;
}

void TestPostJob::transferFailureTakesFailurePath() {
    QFETCH(QString, description);
    QFETCH(QString, recorded);
    answerWith(4, 200, QString(), Orvex::AutomationError(-2147012867, u"x"_s, description));
    PostJob job = makeJob(true);
    job.Field(u"JobCode"_s, u"J1"_s);
    QCOMPARE(job.Action(u"Add"_s), u"F"_s);
    QCOMPARE(logText(), RecordTime + u",\"Add\",\"J1\",\"\"\r\n"_s + RecordTime + u",\"Error\",\""_s +
                            recorded + u"\",\"-2147012867\r\n\"\r\n"_s);
    QCOMPARE(m_status.statusText(), u"Posting J1"_s);
    QVERIFY(job.xmlBody().isEmpty());
    QVERIFY(debugCopies().isEmpty());

    // The fields of the failed posting are gone; the next one starts afresh and succeeds.
    answerWith(4, 200, u"success=1&jobid=8"_s);
    job.Field(u"Title"_s, u"Clerk"_s);
    QCOMPARE(job.Action(u"Add"_s), u"S8"_s);
    QVERIFY(!m_requests.sent.last().contains(u"<JobCode>"_s));
}

void TestPostJob::requestThatCannotBeCreated() {
    m_host->requestFactory = [](const Orvex::HttpSettings &) {
        return std::unique_ptr<Orvex::HttpRequest>();
    };
    PostJob job = makeJob();
    QCOMPARE(job.Action(u"Add"_s), u"F"_s);
    QVERIFY(logText().endsWith(u",\"Error\",\"ActiveX component can't create object\",\"429\r\n\"\r\n"_s));
}

void TestPostJob::windowFailure_data() {
    QTest::addColumn<int>("failingWrite");
    QTest::addColumn<QStringList>("subNames");
    QTest::addColumn<QString>("statusText");

    QTest::newRow("at the start: nothing posted") << 1 << QStringList{u"\"Error\""_s} << QString();
    QTest::newRow("at the end of a successful post")
        << 2 << QStringList{u"\"Add\""_s, u"\"Server Response\""_s, u"\"Error\""_s} << u"Posting J1"_s;
}

void TestPostJob::windowFailure() {
    QFETCH(int, failingWrite);
    QFETCH(QStringList, subNames);
    QFETCH(QString, statusText);
    m_status.failOnWrite = failingWrite;

    PostJob job = makeJob();
    job.Field(u"JobCode"_s, u"J1"_s);
    QCOMPARE(job.Action(u"Add"_s), u"F"_s);
    QVERIFY(job.xmlBody().isEmpty());
    QCOMPARE(m_status.statusText(), statusText);

    QStringList logged;
    for (const QString &line : logText().split(u"\r\n"_s)) {
        if (line.startsWith(RecordTime))
            logged.append(line.section(u',', 1, 1));
    }
    QCOMPARE(logged, subNames);
    QVERIFY(logText().contains(u",\"Catastrophic failure\",\"-2147418113\r\n\"\r\n"_s));
}

void TestPostJob::writeLogAppendsRecords() {
    PostJob job = makeJob();
    QVERIFY(!QFile::exists(m_folder->filePath(u"OrvexKelPostJobs 2010-01-19.log"_s)));
    job.WriteLog(u"A"_s);
    job.WriteLog(u"A"_s, u"B"_s);
    job.WriteLog(u"A"_s, u"B"_s, Orvex::Variant::fromBool(true));
    job.WriteLog(u"A"_s, u"B"_s, Orvex::Variant());
    job.WriteLog(u"A"_s, u"B"_s, Orvex::Variant::fromInt32(5));
    QCOMPARE(logText(), RecordTime + u",\"A\",\"\",\"\"\r\n"_s + RecordTime + u",\"A\",\"B\",\"\"\r\n"_s +
                            RecordTime + u",\"A\",\"B\",#TRUE#\r\n"_s + RecordTime + u",\"A\",\"B\",\r\n"_s +
                            RecordTime + u",\"A\",\"B\",5\r\n"_s);
}

void TestPostJob::unwritableLogNeverFails_data() {
    QTest::addColumn<QString>("logFile");

    // Permission bits do not stop root, so the open itself must be impossible.
    QTest::newRow("folder does not exist") << u"\\missing\\OrvexKelPostJobs 2010-01-19.log"_s;
    QTest::newRow("folder is a file") << u"\\plain-file\\OrvexKelPostJobs 2010-01-19.log"_s;
    QTest::newRow("path names a folder") << u"\\a-folder"_s;
    QTest::newRow("empty path") << QString();
    // Planted by someone who wants the server's records in a file of their choosing.
    QTest::newRow("link at the log's name") << u"\\link.log"_s;
    QTest::newRow("dangling link at the log's name") << u"\\dangling.log"_s;
    QTest::newRow("second name of another file") << u"\\hard-link.log"_s;
    QTest::newRow("folder others may write") << u"\\open-folder\\OrvexKelPostJobs 2010-01-19.log"_s;
    QTest::newRow("folder of another user") << u"\\their-folder\\OrvexKelPostJobs 2010-01-19.log"_s;
    QTest::newRow("log of another user") << u"\\their.log"_s;
}

void TestPostJob::unwritableLogNeverFails() {
    QFETCH(QString, logFile);
    if (logFile.contains(u"their"_s) && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    QFile plain(m_folder->filePath(u"plain-file"_s));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(m_folder->path()).mkdir(u"a-folder"_s));
    QVERIFY(plantUnwritableFiles(plain.fileName()));
    const QStringList before = allEntries();

    // Whoever runs the server hears of it once, whatever the number of records and objects: which file,
    // and why.
    const QRegularExpression warning(u"cannot write the activity log .*: \\S"_s);
    QTest::ignoreMessage(QtWarningMsg, warning);
    QTest::failOnWarning(warning);

    PostJob job(*m_host, logFile.isEmpty() ? logFile : m_folder->path() + logFile);
    job.WriteLog(u"A"_s, u"B"_s);
    job.Field(u"JobCode"_s, u"J1"_s);
    QCOMPARE(job.Action(u"Add"_s), u"S4711"_s);
    QCOMPARE(m_status.statusText(), u"Posting J1\r\nPosted J1"_s);
    PostJob(*m_host, job.logFile()).WriteLog(u"Again"_s);
    // Another host of the same process, as the posting engine's worker threads have.
    const Orvex::HostContext worker{m_host->folders, m_host->clock, m_status, {}, m_host->fileWarningGiven};
    PostJob(worker, job.logFile()).WriteLog(u"From a worker"_s);
    QCOMPARE(allEntries(), before);
    QCOMPARE(QFileInfo(plain).size(), 0);
}

void TestPostJob::objectsOfTwoDaysWriteTwoFiles() {
    const QString source = m_folder->path() + u"\\OrvexKelPostJobs.log"_s;
    QString firstLog;
    QString secondLog;
    FuncLib::StampFileName(source, firstLog, u"DateOnly"_s,
                           Orvex::FixedClock(QDateTime(QDate(2010, 1, 19), QTime(23, 59, 59))));
    FuncLib::StampFileName(source, secondLog, u"DateOnly"_s,
                           Orvex::FixedClock(QDateTime(QDate(2010, 1, 20), QTime(0, 0))));
    PostJob first(*m_host, firstLog);
    PostJob second(*m_host, secondLog);

    // Both log at the same moment: each keeps the file of its own creation day.
    m_clock.setNow(QDateTime(QDate(2010, 1, 20), QTime(0, 0, 1)));
    first.WriteLog(u"first"_s);
    second.WriteLog(u"second"_s);

    QCOMPARE(QDir(m_folder->path()).entryList({u"*.log"_s}, QDir::Files, QDir::Name),
             (QStringList{u"OrvexKelPostJobs 2010-01-19.log"_s, u"OrvexKelPostJobs 2010-01-20.log"_s}));
    QFile firstFile(m_folder->filePath(u"OrvexKelPostJobs 2010-01-19.log"_s));
    QVERIFY(firstFile.open(QIODevice::ReadOnly));
    QCOMPARE(firstFile.readAll(), "\"1/20/2010 12:00:01 AM\",\"first\",\"\",\"\"\r\n");
}

void TestPostJob::debugCopy_data() {
    QTest::addColumn<bool>("debugMode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("copies");

    QTest::newRow("debug mode off: no copy") << false << 200 << u"S4711"_s << 0;
    QTest::newRow("successful reply: one copy") << true << 200 << u"S4711"_s << 1;
    QTest::newRow("failed reply: one copy too") << true << 500 << u"F"_s << 1;
}

void TestPostJob::debugCopy() {
    QFETCH(bool, debugMode);
    QFETCH(int, status);
    QFETCH(QString, result);
    QFETCH(int, copies);
    answerWith(4, status, u"success=1&jobid=4711"_s);

    PostJob job = makeJob(debugMode);
    job.Field(u"Title"_s, u"Café € <x>"_s);
    QCOMPARE(job.Action(u"Add"_s), result);

    const QStringList names = debugCopies();
    QCOMPARE(names.size(), copies);
    if (copies == 0)
        return;
    QCOMPARE(names.first(), u"OrvexKelPostJob 2010-01-19 15-07-45_54465.52.xml"_s);
    QFile copy(m_folder->filePath(names.first()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // Its listing is the client's business alone, and so is the log's.
    QCOMPARE(copy.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QCOMPARE(QFile::permissions(m_folder->filePath(u"OrvexKelPostJobs 2010-01-19.log"_s)),
             copy.permissions());
    // The bytes that went on the wire, then CR LF.
    QCOMPARE(copy.readAll(),
             QByteArray("<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?><JobPosting>"
                        "<Action>Add</Action><Title>Caf\xe9 &#8364; &lt;x&gt;</Title></JobPosting>\r\n"));
}

void TestPostJob::debugCopyAppendsToExistingFile() {
    PostJob job = makeJob(true);
    QCOMPARE(job.Action(u"Add"_s), u"S4711"_s);
    QCOMPARE(job.Action(u"Delete"_s), u"S"_s);
    QCOMPARE(debugCopies().size(), 1);
    QFile copy(m_folder->filePath(debugCopies().first()));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    const QByteArray content = copy.readAll();
    QVERIFY(content.startsWith("<?xml"));
    QVERIFY(content.contains("<Action>Add</Action></JobPosting>\r\n<?xml"));
    QVERIFY(content.endsWith("<Action>Delete</Action></JobPosting>\r\n"));
}

void TestPostJob::debugCopyNeverGoesThroughALink_data() {
    QTest::addColumn<bool>("dangling");

    QTest::newRow("link to a file") << false;
    QTest::newRow("dangling link") << true;
}

void TestPostJob::debugCopyNeverGoesThroughALink() {
    QFETCH(bool, dangling);
    QFile target(m_folder->filePath(u"target"_s));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();
    const QString copyName = m_folder->filePath(u"OrvexKelPostJob 2010-01-19 15-07-45_54465.52.xml"_s);
    QVERIFY(QFile::link(dangling ? m_folder->filePath(u"created"_s) : target.fileName(), copyName));

    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(u"^cannot write the debug copy .*_54465.52.xml: is a symbolic link"_s));
    PostJob job = makeJob(true);
    job.Field(u"Password"_s, u"secret"_s);
    QCOMPARE(job.Action(u"Add"_s), u"S4711"_s);
    QCOMPARE(QFileInfo(target).size(), 0);
    QVERIFY(!QFileInfo::exists(m_folder->filePath(u"created"_s)));
    QVERIFY(QFileInfo(copyName).isSymLink());
    QVERIFY(logText().contains(u"\"Server Response\""_s));
}

void TestPostJob::fieldsPastTheBoundAreRefused() {
    // Fields of one MiB each until one is refused: the server holds a bounded listing, whatever a client
    // sends, and the bound leaves room for a document of 64 MiB.
    constexpr qsizetype OneMiB = 1024 * 1024;
    const QString value(OneMiB, u'x');
    PostJob job = makeJob();
    job.Field(u"JobCode"_s, u"J1"_s);
    std::optional<Orvex::AutomationError> refusal;
    qsizetype lengthBefore = 0;
    for (int field = 0; field < 256 && !refusal; ++field) {
        lengthBefore = job.xmlBody().size();
        try {
            job.Field(u"Title"_s, value);
        } catch (const Orvex::AutomationError &error) {
            refusal = error;
        }
    }
    QVERIFY(refusal);
    QCOMPARE(refusal->number(), 7);
    QCOMPARE(refusal->description(), u"Out of memory"_s);
    const qsizetype refusedElement = value.size() + 2 * qsizetype(sizeof("<Title>") - 1) + 1;
    QVERIFY2(lengthBefore + refusedElement > 64 * OneMiB, qPrintable(QString::number(lengthBefore)));
    QCOMPARE(job.xmlBody().size(), lengthBefore);
    QVERIFY(job.xmlBody().startsWith(u"<JobCode>J1</JobCode><Title>x"_s));
    QVERIFY(job.xmlBody().endsWith(u"x</Title>"_s));

    // One that is far past the bound is refused as well, before anything is built for it.
    const QString huge(80 * OneMiB, u'y');
    PostJob fresh = makeJob();
    QVERIFY_THROWS_EXCEPTION(Orvex::AutomationError, fresh.Field(u"JobCode"_s, huge));
    QVERIFY(fresh.xmlBody().isEmpty());
    QVERIFY(fresh.jobCode().isEmpty());
    QCOMPARE(fresh.Field(u"JobCode"_s, u"J2"_s), QString());
    QCOMPARE(fresh.jobCode(), u"J2"_s);
}

void TestPostJob::fullDiskLosesWholeRecordsOnly_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("records"); // how many of the exchange's two records are in the log
    QTest::addColumn<bool>("copy");

    // Each record, and the copy of the long document, is written with one write() against the limit.
    const int action = int((RecordTime + u",\"Add\",\"J1\",\"\"\r\n"_s).toUtf8().size());
    const int response =
        int((RecordTime + u",\"Server Response\",\"success=1&jobid=4711\",\"\r\n\"\r\n"_s).toUtf8().size());
    QTest::newRow("nothing fits") << 0 << 0 << false;
    QTest::newRow("a record cut short is taken back") << action + response - 1 << 1 << false;
    QTest::newRow("both records, the copy cut short") << action + response << 2 << false;
    QTest::newRow("everything fits") << 1024 * 1024 << 2 << true;
}

void TestPostJob::fullDiskLosesWholeRecordsOnly() {
    QFETCH(int, limit);
    QFETCH(int, records);
    QFETCH(bool, copy);

    PostJob job = makeJob(true);
    job.Field(u"JobCode"_s, u"J1"_s);
    job.Field(u"Title"_s, QString(400, u'x'));
    {
        const FileSizeLimit fileSize{rlim_t(limit)};
        QVERIFY(fileSize.isActive());
        QCOMPARE(job.Action(u"Add"_s), u"S4711"_s);
    }
    QCOMPARE(m_status.statusText(), u"Posting J1\r\nPosted J1"_s);

    const QStringList exchange{RecordTime + u",\"Add\",\"J1\",\"\"\r\n"_s,
                               RecordTime + u",\"Server Response\",\"success=1&jobid=4711\",\"\r\n\"\r\n"_s};
    QCOMPARE(logText(), exchange.mid(0, records).join(QString()));
    for (const QString &name : debugCopies()) {
        QFile file(m_folder->filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE(content.isEmpty(), !copy);
        QVERIFY(content.isEmpty() || content.endsWith("</JobPosting>\r\n"));
    }
    if (copy)
        QCOMPARE(debugCopies().size(), 1);
}

QTEST_APPLESS_MAIN(TestPostJob)
void TestPostJob::retries_data() {
    QTest::addColumn<int>("retryForSeconds");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<bool>("clockStopped"); // the process is ending
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("leastLastWaitMs");
    QTest::addColumn<int>("mostWaitMs"); // of every wait; 0: no bound

    const Answer ok{200, {}, {}};
    const Answer notSent{0, {}, Orvex::DeliveryClass::NotSent};
    const Answer unknown{0, {}, Orvex::DeliveryClass::Unknown};
    // The fixed clock's time, 15:07:45 local, five seconds on, as an HTTP date.
    const QString inFiveSeconds = QDateTime(QDate(2010, 1, 19), QTime(15, 7, 50))
                                      .toUTC()
                                      .toString(Qt::RFC2822Date)
                                      .replace(u"+0000"_s, u"GMT"_s);

    QTest::newRow("not sent, tried until posted")
        << 60 << QList{notSent, notSent, ok} << false << 3 << 0 << 1000;
    QTest::newRow("503 waits its Retry-After seconds")
        << 60 << QList{Answer{503, u"7"_s, {}}, ok} << false << 2 << 7000 << 0;
    QTest::newRow("429 waits until its Retry-After date")
        << 60 << QList{Answer{429, inFiveSeconds, {}}, ok} << false << 2 << 4000 << 0;
    QTest::newRow("an unreadable Retry-After falls back to backoff")
        << 60 << QList{Answer{503, u"soon"_s, {}}, ok} << false << 2 << 0 << 500;
    QTest::newRow("500 is never tried again")
        << 60 << QList{Answer{500, u"1"_s, {}}, ok} << false << 1 << 0 << 0;
    QTest::newRow("unknown is never tried again") << 60 << QList{unknown, ok} << false << 1 << 0 << 0;
    QTest::newRow("RetryFor 0 tries once") << 0 << QList{notSent, ok} << false << 1 << 0 << 0;
    QTest::newRow("a Retry-After past RetryFor ends the tries")
        << 3 << QList{Answer{503, u"5"_s, {}}, ok} << false << 1 << 0 << 0;
    QTest::newRow("an ending process starts no further try")
        << 60 << QList{notSent, ok} << true << 1 << 0 << 0;
    ;
    // The board knows when it will be back: a longer backoff would only lose time.
    QTest::newRow("Retry-After is the wait, however many tries before")
        << 60
        << QList{Answer{503, u"1"_s, {}}, Answer{503, u"1"_s, {}}, Answer{503, u"1"_s, {}},
                 Answer{503, u"1"_s, {}}, ok}
        << false << 5 << 1000 << 1000;
}

// Only what cannot be at the board, or what the board refused for load, is tried again, within RetryFor.
void TestPostJob::retries() {
    QFETCH(int, retryForSeconds);
    QFETCH(QList<Answer>, answers);
    QFETCH(bool, clockStopped);
    QFETCH(int, tries);
    QFETCH(int, leastLastWaitMs);
    QFETCH(int, mostWaitMs);

    SteppingRetryClock retryClock;
    retryClock.stopped = clockStopped;
    m_host->retryClock = &retryClock;
    m_host->requestFactory = [&](const Orvex::HttpSettings &) -> std::unique_ptr<Orvex::HttpRequest> {
        const Answer answer = answers.value(m_requests.created++, Answer{});
        std::optional<Orvex::AutomationError> error;
        if (answer.failed)
            error = Orvex::AutomationError(Orvex::ErrorNumber::CannotConnect, u"test"_s, u"failed"_s);
        return std::make_unique<FakeRequest>(m_requests, 4, answer.status, u"success=1&jobid=9"_s, error,
                                             answer.failed.value_or(Orvex::DeliveryClass::NotSent),
                                             answer.retryAfter);
    };
    Orvex::ComponentSettings settings;
    settings.retryFor = std::chrono::seconds(retryForSeconds);
    PostJob job(*m_host, m_folder->path() + u"\\OrvexKelPostJobs 2010-01-19.log"_s, settings);
    job.Field(u"JobCode"_s, u"J1"_s);
    job.Action(u"Add"_s);

    QCOMPARE(m_requests.created, tries);
    // Every try posts the whole listing, not what the last one left.
    for (const QString &sent : std::as_const(m_requests.sent))
        QVERIFY2(sent.contains(u"<JobCode>J1</JobCode>"_s), qPrintable(sent));
    QCOMPARE(logText().count(u"\"Add\",\"J1\""_s), tries);
    if (leastLastWaitMs > 0)
        QVERIFY(retryClock.waits.constLast() >= std::chrono::milliseconds(leastLastWaitMs));
    for (const std::chrono::milliseconds wait : std::as_const(retryClock.waits))
        QVERIFY2(mostWaitMs == 0 || wait <= std::chrono::milliseconds(mostWaitMs),
                 qPrintable(QString::number(wait.count())));
    QCOMPARE(job.xmlBody(), QString());
}

#include "tst_postjob.moc"
