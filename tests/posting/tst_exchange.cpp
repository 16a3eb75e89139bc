// Postings through the real request object to the reference board over loopback, as in production:
// the constant endpoint URL reaches the board through http_proxy, an address given at creation directly.

#include "boardendpoint.h"
#include "boardprocess.h"
#include "clock.h"
#include "connectproxy.h"
#include "curlhttprequest.h"
#include "errortable.h"
#include "frmpostjob.h"
#include "hostcontext.h"
#include "journalfields.h"
#include "journalstore.h"
#include "journalwriter.h"
#include "postjob.h"
#include "retryclock.h"
#include "scopedenvironment.h"
#include "testcertificates.h"
#include "warningbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <chrono>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class RecordingWarningBox final : public Orvex::WarningBox {
public:
    void show(const QString &title, const QString &text) override { shown.append(title + u": "_s + text); }
    QStringList shown;
};

const QString RecordTime = u"\"1/19/2010 3:07:45 PM\""_s;
const QString LogName = u"OrvexKelPostJobs 2010-01-19.log"_s;
const QString DebugCopyName = u"OrvexKelPostJob 2010-01-19 15-07-45_54465.52.xml"_s;

QString actionRecord(const QString &action, const QString &jobCode) {
    return RecordTime + u",\""_s + action + u"\",\""_s + jobCode + u"\",\"\"\r\n"_s;
}

QString responseRecord(const QString &reply) {
    return RecordTime + u",\"Server Response\",\""_s + reply + u"\",\"\r\n\"\r\n"_s;
}

// Waits for real, as the server does, and keeps every wait it was asked for.
class RecordingRetryClock final : public Orvex::RetryClock {
public:
    TimePoint now() const override { return m_clock.now(); }
    bool sleep(std::chrono::milliseconds delay) override {
        waits.append(delay);
        return m_clock.sleep(delay);
    }
    QList<std::chrono::milliseconds> waits;

private:
    Orvex::EventLoopRetryClock m_clock;
};

} // namespace

class TestExchange : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void reply_data();
    void reply();
    void fault_data();
    void fault();
    void unreachableBoard();
    void secureBoard_data();
    void secureBoard();
    void textReachesTheBoardAsGiven();
    void importUrl_data();
    void importUrl();
    void journalRecordsTheExchange_data();
    void journalRecordsTheExchange();
    void connections_data();
    void connections();
    void outageIsWaitedOut();

private:
    PostJob makeJob(Orvex::ComponentSettings settings = {}) {
        settings.debugMode = true;
        return PostJob(*m_host, m_folder->path() + u"\\"_s + LogName, std::move(settings));
    }
    PostJob makeJob(const QString &importUrl) {
        Orvex::ComponentSettings settings;
        settings.importUrl = importUrl;
        return makeJob(std::move(settings));
    }
    QByteArray fileBytes(const QString &name) const;
    QStringList debugCopies() const;
    void clearFiles();

    std::optional<BoardProcess> m_board;
    std::optional<ScopedHttpProxy> m_proxy;
    std::optional<QTemporaryDir> m_folder;
    std::optional<frmPostJob> m_window;
    Orvex::FixedClock m_clock;
    RecordingWarningBox m_warnings;
    std::optional<Orvex::JournalWriter> m_journal;
    std::optional<Orvex::HostContext> m_host;
};

void TestExchange::init() {
    m_board.emplace();
    QVERIFY2(m_board->start(), qPrintable(m_board->errorString()));
    m_proxy.emplace(m_board->proxyUrl());
    m_folder.emplace();
    QVERIFY(m_folder->isValid());
    m_window.emplace();
    m_clock.setNow(QDateTime(QDate(2010, 1, 19), QTime(15, 7, 45, 520)));
    m_warnings.shown.clear();
    Orvex::setProcessWarningBox(&m_warnings);

    // The board's drip stays silent for minutes; a short stall limit keeps that row quick.
    Orvex::HttpLimits limits;
    limits.stallTime = 2s;
    m_journal.emplace();
    m_journal->openIn(m_folder->path(), 0);
    m_host.emplace(Orvex::ComponentFolders(m_folder->path()), m_clock, *m_window,
                   Orvex::curlHttpRequestFactory(limits), std::make_shared<std::atomic<bool>>(false), nullptr,
                   &*m_journal);
}

void TestExchange::cleanup() {
    Orvex::setProcessWarningBox(nullptr);
    m_window.reset();
    m_proxy.reset();
    m_board.reset();
    m_folder.reset();
}

QByteArray TestExchange::fileBytes(const QString &name) const {
    QFile file(m_folder->filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList TestExchange::debugCopies() const {
    return QDir(m_folder->path()).entryList({u"*.xml"_s}, QDir::Files, QDir::Name);
}

void TestExchange::clearFiles() {
    QDir folder(m_folder->path());
    for (const QString &name : folder.entryList(QDir::Files))
        folder.remove(name);
}

void TestExchange::reply_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("response");

    const QString add = u"Add"_s;
    QTest::newRow("add takes the job id") << add << QString() << u"S1"_s << u"success=1&jobid=1"_s;
    QTest::newRow("other action gives S alone") << u"Delete"_s << QString() << u"S"_s << u"success=1"_s;
    QTest::newRow("lower-case add takes no id") << u"add"_s << QString() << u"S"_s << u"success=1"_s;
    QTest::newRow("lower-case add takes no id the reply carries")
        << u"add"_s << u"status:200:success=1&jobid=4711"_s << u"S"_s << u"success=1&jobid=4711"_s;
    QTest::newRow("both tests ignore letter case")
        << add << u"status:200:Success=1&JobID=4711"_s << u"S4711"_s << u"Success=1&JobID=4711"_s;
    QTest::newRow("no job id token") << add << u"no-jobid"_s << u"S"_s << u"success=1"_s;
    QTest::newRow("empty job id") << add << u"status:200:success=1&jobid="_s << u"S"_s
                                  << u"success=1&jobid="_s;
    QTest::newRow("only nine characters compared")
        << add << u"status:200:success=12"_s << u"S"_s << u"success=12"_s;
    QTest::newRow("first job id wins")
        << add << u"status:200:success=1&jobid=1&jobid=2"_s << u"S1"_s << u"success=1&jobid=1&jobid=2"_s;
    QTest::newRow("quoted ampersand does not split")
        << add << u"quoted-amp"_s << u"S1"_s << u"success=1&note=\"a&b\"&jobid=1"_s;
    QTest::newRow("unmatched quote gives no job id")
        << add << u"status:200:success=1&jobid=5&note=\"x"_s << u"S"_s << u"success=1&jobid=5&note=\"x"_s;
    QTest::newRow("line break stays in the job id")
        << add << u"crlf"_s << u"S1\r\n"_s << u"success=1&jobid=1\r\n"_s;
    QTest::newRow("reply in its own charset")
        << add << u"charset:windows-1252"_s << u"S1-\u00e9\u20ac"_s << u"success=1&jobid=1-\u00e9\u20ac"_s;
    for (const char *code : {"301", "302", "307", "308"}) {
        QTest::addRow("%s redirect keeps the posting", code)
            << add << u"redirect:"_s + QLatin1StringView(code) << u"S1"_s << u"success=1&jobid=1"_s;
    }
    QTest::newRow("gzip reply") << add << u"gzip"_s << u"S1"_s << u"success=1&jobid=1"_s;
    QTest::newRow("deflate reply") << add << u"deflate"_s << u"S1"_s << u"success=1&jobid=1"_s;
    // The same text in the result code, the log and the history: the bus could carry no NUL.
    QTest::newRow("NUL in the reply") << add << u"nul"_s << u"S1\uFFFD34"_s << u"success=1&jobid=1\uFFFD34"_s;
    QTest::newRow("refused listing") << add << u"failure"_s << u"F"_s << u"success=0&error=rejected"_s;
    QTest::newRow("empty reply") << add << u"empty"_s << u"F"_s << QString();
    QTest::newRow("space before success") << add << u"status:200: success=1"_s << u"F"_s << u" success=1"_s;
    QTest::newRow("status 500 hides its body") << add << u"status:500:success=1"_s << u"F"_s << QString();
    QTest::newRow("status 201 hides its body")
        << add << u"status:201:success=1&jobid=3"_s << u"F"_s << QString();
    QTest::newRow("303 redirect asks with GET, which the board refuses")
        << add << u"redirect:303"_s << u"F"_s << QString();
}

void TestExchange::reply() {
    QFETCH(QString, action);
    QFETCH(QString, fault);
    QFETCH(QString, result);
    QFETCH(QString, response);

    PostJob job = makeJob();
    job.Field(u"JobCode"_s, u"J-1001"_s);
    job.Field(u"BoardFault"_s, fault);
    QCOMPARE(job.Action(action), result);

    QVERIFY(job.xmlBody().isEmpty());
    QCOMPARE(QString::fromUtf8(fileBytes(LogName)),
             actionRecord(action, u"J-1001"_s) + responseRecord(response));
    QCOMPARE(m_window->statusText(), u"Posting J-1001\r\nPosted J-1001"_s);
    QCOMPARE(m_window->textBox().toPlainText(), u"Posting J-1001\nPosted J-1001"_s);

    const QList<QJsonObject> postings = m_board->postings();
    QVERIFY(!postings.isEmpty());
    QCOMPARE(debugCopies(), QStringList{DebugCopyName});
    QCOMPARE(fileBytes(DebugCopyName), BoardProcess::bodyOf(postings.first()) + "\r\n");
    // A redirect that keeps the posting delivers the whole document at its target.
    if (fault.startsWith(u"redirect:"_s) && result != u"F"_s) {
        QCOMPARE(postings.size(), 2);
        QVERIFY(postings.last().value(u"target"_s).toString().endsWith(u"?redirected=1"_s));
        QCOMPARE(BoardProcess::bodyOf(postings.last()), BoardProcess::bodyOf(postings.first()));
        QCOMPARE(postings.last().value(u"jobId"_s).toString(), u"1"_s);
    }

    const bool unbalanced = response.count(u'"') % 2 == 1;
    QCOMPARE(m_warnings.shown.size(), unbalanced && action == u"Add"_s ? 1 : 0);
}

void TestExchange::fault_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<qint32>("number");
    QTest::addColumn<int>("timeout"); // the Timeout setting in seconds; 0 for the default

    QTest::newRow("closed before the status line")
        << u"close-before-status"_s << Orvex::ErrorNumber::ConnectionReset << 0;
    QTest::newRow("closed in the middle of the body")
        << u"close-mid-body"_s << Orvex::ErrorNumber::ConnectionReset << 0;
    QTest::newRow("connection reset") << u"reset"_s << Orvex::ErrorNumber::ConnectionReset << 0;
    QTest::newRow("no HTTP at all") << u"garbage"_s << Orvex::ErrorNumber::InvalidServerResponse << 0;
    QTest::newRow("redirect loop") << u"redirect-loop"_s << Orvex::ErrorNumber::RedirectFailed << 0;
    QTest::newRow("reply too large") << u"huge"_s << Orvex::ErrorNumber::ReplyTooLarge << 0;
    QTest::newRow("stalled transfer") << u"drip"_s << Orvex::ErrorNumber::TimedOut << 0;
    QTest::newRow("steady trickle outlasts Timeout=2") << u"trickle"_s << Orvex::ErrorNumber::TimedOut << 2;
}

void TestExchange::fault() {
    QFETCH(QString, fault);
    QFETCH(qint32, number);
    QFETCH(int, timeout);

    Orvex::ComponentSettings settings;
    if (timeout > 0)
        settings.http.timeout = std::chrono::seconds(timeout);
    PostJob job = makeJob(settings);
    job.Field(u"JobCode"_s, u"J-1001"_s);
    job.Field(u"BoardFault"_s, fault);
    QCOMPARE(job.Action(u"Add"_s), u"F"_s);

    QVERIFY(job.xmlBody().isEmpty());
    const QString log = QString::fromUtf8(fileBytes(LogName));
    const QString errorStart = RecordTime + u",\"Error\",\""_s;
    const QString errorEnd = u"\",\""_s + QString::number(number) + u"\r\n\"\r\n"_s;
    QVERIFY2(log.startsWith(actionRecord(u"Add"_s, u"J-1001"_s) + errorStart), qPrintable(log));
    QVERIFY2(log.endsWith(errorEnd), qPrintable(log));
    QVERIFY(log.size() > actionRecord(u"Add"_s, u"J-1001"_s).size() + errorStart.size() + errorEnd.size());
    QCOMPARE(m_window->statusText(), u"Posting J-1001"_s);
    QVERIFY(debugCopies().isEmpty());

    // The object goes on: the next posting starts a fresh document and succeeds.
    clearFiles();
    job.Field(u"Title"_s, u"Clerk"_s);
    const QString result = job.Action(u"Add"_s);
    const QJsonObject posting = m_board->postings().last();
    const QString jobId = posting.value(u"jobId"_s).toString();
    QVERIFY(!jobId.isEmpty());
    QCOMPARE(result, u"S"_s + jobId);
    QCOMPARE(QString::fromUtf8(fileBytes(LogName)),
             actionRecord(u"Add"_s, u"J-1001"_s) + responseRecord(u"success=1&jobid="_s + jobId));
    QCOMPARE(BoardProcess::fieldsOf(posting), (QList<std::pair<QString, QString>>{{u"Title"_s, u"Clerk"_s}}));
}

void TestExchange::unreachableBoard() {
    quint16 closedPort = 0;
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        closedPort = server.serverPort();
    }
    m_proxy.reset();
    m_proxy.emplace(u"http://127.0.0.1:%1"_s.arg(closedPort));

    PostJob job = makeJob();
    job.Field(u"JobCode"_s, u"J-1001"_s);
    QCOMPARE(job.Action(u"Add"_s), u"F"_s);
    const QString log = QString::fromUtf8(fileBytes(LogName));
    QVERIFY2(log.endsWith(u"\",\""_s + QString::number(Orvex::ErrorNumber::CannotConnect) + u"\r\n\"\r\n"_s),
             qPrintable(log));
    QCOMPARE(m_window->statusText(), u"Posting J-1001"_s);
    QVERIFY(debugCopies().isEmpty());
}

void TestExchange::secureBoard_data() {
    QTest::addColumn<TestCertificates::Board>("board");
    // 0: straight to the board; 200: through an https_proxy tunnel; 403, 407: a proxy that refuses it.
    QTest::addColumn<int>("proxy");
    // The client certificate the posting presents: "client" (issued by the authority), "stranger"
    // (self-signed), or none; and whether the board takes only clients with one the authority issued.
    QTest::addColumn<QString>("clientCertificate");
    QTest::addColumn<bool>("boardAsks");
    QTest::addColumn<QString>("fault"); // "<plain>" stands for the plain board's endpoint
    QTest::addColumn<QString>("result");
    QTest::addColumn<qint32>("number"); // of the Error record; 0 when the posting goes through
    // What the Error record's description must match.
    QTest::addColumn<QString>("problem");

    using B = TestCertificates::Board;
    const qint32 secureChannel = Orvex::ErrorNumber::SecureChannelError;
    const qint32 proxyRefused = Orvex::ErrorNumber::ProxyRefused;
    const QString none;
    QTest::newRow("vouched for") << B::Vouched << 0 << none << false << none << u"S1"_s << 0 << none;
    QTest::newRow("self-signed") << B::SelfSigned << 0 << none << false << none << u"F"_s << secureChannel
                                 << u"SSL certificate problem: self.signed certificate"_s;
    QTest::newRow("vouched for, through https_proxy")
        << B::Vouched << 200 << none << false << none << u"S1"_s << 0 << none;
    QTest::newRow("proxy forbids the tunnel")
        << B::Vouched << 403 << none << false << none << u"F"_s << proxyRefused << u"403"_s;
    QTest::newRow("proxy wants credentials for the tunnel")
        << B::Vouched << 407 << none << false << none << u"F"_s << proxyRefused << u"407"_s;
    QTest::newRow("client certificate the board asks for")
        << B::Vouched << 0 << u"client"_s << true << none << u"S1"_s << 0 << none;
    QTest::newRow("client certificate the board does not ask for")
        << B::Vouched << 0 << u"client"_s << false << none << u"S1"_s << 0 << none;
    QTest::newRow("no client certificate for a board that asks")
        << B::Vouched << 0 << none << true << none << u"F"_s << secureChannel
        << u"asks for a client certificate"_s;
    QTest::newRow("client certificate the board does not know")
        << B::Vouched << 0 << u"stranger"_s << true << none << u"F"_s << secureChannel
        << u"did not accept the client certificate .*stranger\\.pem"_s;
    QTest::newRow("redirect that stays on https")
        << B::Vouched << 0 << none << false << u"redirect:307"_s << u"S1"_s << 0 << none;
    QTest::newRow("redirect down to plain http refused")
        << B::Vouched << 0 << none << false << u"redirect-to:<plain>"_s << u"F"_s
        << Orvex::ErrorNumber::HttpsToHttpRedirect
        << u"\"http://127.0.0.1:\\d+/cgi-bin/importJobs_xml.cgi\""_s;
}

void TestExchange::secureBoard() {
    QFETCH(TestCertificates::Board, board);
    QFETCH(int, proxy);
    QFETCH(QString, clientCertificate);
    QFETCH(bool, boardAsks);
    QFETCH(QString, fault);
    QFETCH(QString, result);
    QFETCH(qint32, number);
    QFETCH(QString, problem);

    TestCertificates certificates;
    QVERIFY2(certificates.create(), qPrintable(certificates.errorString()));
    BoardProcess secureBoard(certificates.boardArguments(board) +
                             (boardAsks ? certificates.clientAuthorityArguments() : QStringList()));
    QVERIFY2(secureBoard.start(), qPrintable(secureBoard.errorString()));
    ConnectProxy tunnel(proxy == 200 ? 0 : proxy);
    if (proxy != 0)
        QVERIFY(tunnel.start());
    const ScopedEnvironment environment{{"CURL_CA_BUNDLE", QFile::encodeName(certificates.authorityFile())},
                                        {"https_proxy", proxy != 0 ? tunnel.url().toLatin1() : QByteArray()}};
    Orvex::ComponentSettings settings;
    settings.importUrl = secureBoard.endpointUrl(u"localhost"_s);
    if (clientCertificate == u"client"_s) {
        settings.http.clientCertificate = certificates.clientCertificateFile();
        settings.http.clientKey = certificates.clientKeyFile();
    } else if (clientCertificate == u"stranger"_s) {
        settings.http.clientCertificate = certificates.strangerCertificateFile();
        settings.http.clientKey = certificates.strangerKeyFile();
    }
    // A password in the plain location must not reach the log either.
    const QString plain = m_board->endpointUrl().replace(u"http://"_s, u"http://clerk:s3cret@"_s);
    PostJob job = makeJob(settings);
    job.Field(u"JobCode"_s, u"J-1001"_s);
    if (!fault.isEmpty())
        job.Field(u"BoardFault"_s, QString(fault).replace(u"<plain>"_s, plain));
    QCOMPARE(job.Action(u"Add"_s), result);

    const QString log = QString::fromUtf8(fileBytes(LogName));
    if (number == 0) {
        QCOMPARE(log, actionRecord(u"Add"_s, u"J-1001"_s) + responseRecord(u"success=1&jobid=1"_s));
        QCOMPARE(secureBoard.postings().last().value(u"jobId"_s).toString(), u"1"_s);
    } else {
        const QRegularExpression errorRecord(
            QRegularExpression::anchoredPattern(
                QRegularExpression::escape(actionRecord(u"Add"_s, u"J-1001"_s) + RecordTime +
                                           u",\"Error\",\""_s) +
                u".*"_s + problem + u".*"_s +
                QRegularExpression::escape(u"\",\""_s + QString::number(number) + u"\r\n\"\r\n"_s)),
            QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(errorRecord.match(log).hasMatch(), qPrintable(log));
        QVERIFY2(!log.contains(u"s3cret"_s), qPrintable(log));
        // Only a redirect's first leg reached the board; nothing reached the plain one.
        QCOMPARE(secureBoard.postings().size(), fault.isEmpty() ? 0 : 1);
        QVERIFY(m_board->postings().isEmpty());
    }
    const QByteArray target = "localhost:" + QByteArray::number(secureBoard.port());
    QCOMPARE(tunnel.tunnels(), proxy != 0 ? QByteArrayList{target} : QByteArrayList());
}

void TestExchange::textReachesTheBoardAsGiven() {
    PostJob job = makeJob();
    job.Field(u"JobCode"_s, u"A&B"_s);
    job.Field(u"Title"_s, u"R&D <lead>"_s);
    job.Field(u"City"_s, u"Z\u00fcrich caf\u00e9 \u20ac5 \U0001F600"_s);
    QCOMPARE(job.Action(u"Add"_s), u"S1"_s);

    const QList<QJsonObject> postings = m_board->postings();
    QCOMPARE(postings.size(), 1);
    QCOMPARE(
        BoardProcess::fieldsOf(postings.first()),
        (QList<std::pair<QString, QString>>{{u"JobCode"_s, u"A&B"_s},
                                            {u"Title"_s, u"R&D <lead>"_s},
                                            {u"City"_s, u"Z\u00fcrich caf\u00e9 \u20ac5 \U0001F600"_s}}));
    const QByteArray wire = BoardProcess::bodyOf(postings.first());
    QVERIFY(wire.endsWith("<JobCode>A&amp;B</JobCode><Title>R&amp;D &lt;lead&gt;</Title>"
                          "<City>Z\xfcrich caf\xe9 &#8364;5 &#128512;</City></JobPosting>"));
    QCOMPARE(fileBytes(DebugCopyName), wire + "\r\n");

    // The job code is held and logged unescaped; the log is UTF-8.
    QCOMPARE(m_window->statusText(), u"Posting A&B\r\nPosted A&B"_s);
    QVERIFY(fileBytes(LogName).startsWith(actionRecord(u"Add"_s, u"A&B"_s).toUtf8()));
}

void TestExchange::importUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("result");
    QTest::addColumn<qint32>("number"); // of the Error record; 0 when the posting goes through

    QTest::newRow("the board's own address") << u"board"_s << u"S1"_s << 0;
    QTest::newRow("scheme neither http nor https")
        << u"ftp://127.0.0.1/cgi-bin/importJobs_xml.cgi"_s << u"F"_s << Orvex::ErrorNumber::UnsupportedScheme;
    QTest::newRow("no host") << u"http:///cgi-bin/importJobs_xml.cgi"_s << u"F"_s
                             << Orvex::ErrorNumber::InvalidUrl;
    QTest::newRow("not a URL") << u"board at port 80"_s << u"F"_s << Orvex::ErrorNumber::InvalidUrl;
}

void TestExchange::importUrl() {
    QFETCH(QString, url);
    QFETCH(QString, result);
    QFETCH(qint32, number);
    // Straight to the board: no proxy could stand in for the address.
    m_proxy.reset();
    if (url == u"board"_s)
        url = m_board->endpointUrl();

    PostJob job = makeJob(url);
    job.Field(u"JobCode"_s, u"J-1001"_s);
    QCOMPARE(job.Action(u"Add"_s), result);
    const QString log = QString::fromUtf8(fileBytes(LogName));
    if (number == 0) {
        QCOMPARE(log, actionRecord(u"Add"_s, u"J-1001"_s) + responseRecord(u"success=1&jobid=1"_s));
        return;
    }
    // The Error record names the address and the error.
    const QString errorRecord = log.mid(actionRecord(u"Add"_s, u"J-1001"_s).size());
    QVERIFY2(errorRecord.startsWith(RecordTime + u",\"Error\",\""_s), qPrintable(log));
    QVERIFY2(errorRecord.contains(url), qPrintable(log));
    QVERIFY2(errorRecord.endsWith(u"\",\""_s + QString::number(number) + u"\r\n\"\r\n"_s), qPrintable(log));
    QVERIFY(m_board->postings().isEmpty());
    QVERIFY(debugCopies().isEmpty());
}

void TestExchange::journalRecordsTheExchange_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("jobCode");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("url");    // empty: the board through the proxy
    QTest::addColumn<QString>("result"); // how the result code begins
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<qint32>("errorNumber");
    QTest::addColumn<qint64>("replyBytes");
    QTest::addColumn<QString>("deliveryClass");

    const QString add = u"Add"_s;
    QTest::newRow("posted") << add << u"J-1"_s << QString() << QString() << u"S1"_s << 200 << 0 << 17LL
                            << u"posted"_s;
    QTest::newRow("refused by the board")
        << add << u"J-1"_s << u"failure"_s << QString() << u"F"_s << 200 << 0 << 24LL << u"refused"_s;
    QTest::newRow("status 500") << add << u"J-1"_s << u"status:500:success=1"_s << QString() << u"F"_s << 500
                                << 0 << 0LL << u"refused"_s;
    // Texts that would forge a line if they went in raw.
    // (The board reads the reply it is told to give from XML, which turns CR LF into LF.)
    const QString forgedReply = u"success=1&jobid=7\n{\"event\":\"end\",\"result\":\"S99\"}"_s;
    QTest::newRow("reply with a line break and a forged line")
        << add << u"J-1"_s << u"status:200:"_s + forgedReply << QString() << u"S7\n"_s << 200 << 0
        << qint64(forgedReply.toUtf8().size()) << u"posted"_s;
    const QString forgedLine = u"\r\n{\"event\":\"end\",\"result\":\"S99\"}\r\n"_s;
    QTest::newRow("action word and job code with a forged line")
        << add + forgedLine << u"J-1"_s + forgedLine << QString() << QString() << u"S"_s << 200 << 0 << 9LL
        << u"posted"_s;
    QTest::newRow("password in the board's address, connection refused")
        << add << u"J-1"_s << QString() << u"http://clerk:s3cret@127.0.0.1:9/cgi-bin/importJobs_xml.cgi"_s
        << u"F"_s << 0 << Orvex::ErrorNumber::CannotConnect << 0LL << u"notSent"_s;
    // The board has the listing; only its answer is late. Sending it again would post it twice.
    QTest::newRow("body taken, answer after the time limit")
        << add << u"J-1"_s << u"delay:4000"_s << QString() << u"F"_s << 0 << Orvex::ErrorNumber::TimedOut
        << 0LL << u"unknown"_s;
}

// One start and one end line per posting, whatever the board answers or the client sends.
void TestExchange::journalRecordsTheExchange() {
    QFETCH(QString, action);
    QFETCH(QString, jobCode);
    QFETCH(QString, fault);
    QFETCH(QString, url);
    QFETCH(QString, result);
    QFETCH(int, httpStatus);
    QFETCH(qint32, errorNumber);
    QFETCH(qint64, replyBytes);
    QFETCH(QString, deliveryClass);
    // The time as the clock gives it, with its offset to the minute.
    m_clock.setNow(QDateTime(QDate(2010, 1, 19), QTime(15, 7, 45, 520), QTimeZone(-(3 * 3600 + 30 * 60))));
    if (!url.isEmpty())
        m_proxy.reset(); // straight to the address given
    Orvex::ComponentSettings settings;
    settings.importUrl = url;
    settings.http.timeout = 2s;
    PostJob job = makeJob(settings);
    job.setObjectPath(u"/OrvexKelPostJob/PostJob/3"_s);
    job.Field(u"JobCode"_s, jobCode);
    job.Field(u"BoardFault"_s, fault);
    const QString resultCode = job.Action(action);
    QVERIFY2(resultCode.startsWith(result), qPrintable(resultCode));
    result = resultCode;

    Orvex::JournalStore journal;
    QString why;
    QVERIFY2(journal.open(m_folder->path(), Orvex::JournalStore::Access::Read, &why), qPrintable(why));
    QList<Orvex::JournalPosting> rows;
    QVERIFY(journal.read(
        {}, [&](Orvex::JournalPosting &&row) { return rows.append(std::move(row)), true; }, &why));
    QCOMPARE(rows.size(), 1);
    const Orvex::JournalPosting &row = rows.first();
    QCOMPARE(row.time.toString(Qt::ISODateWithMs), u"2010-01-19T15:07:45.520-03:30"_s);
    QCOMPARE(row.processId, QCoreApplication::applicationPid());
    QCOMPARE(row.objectPath, u"/OrvexKelPostJob/PostJob/3"_s);
    QCOMPARE(row.action, action);
    QCOMPARE(row.jobCode, jobCode);
    QVERIFY(row.ended);
    QVERIFY(row.callSerial > 0);
    QCOMPARE(row.resultCode, result);
    QCOMPARE(row.jobId, result.mid(1));
    QCOMPARE(row.httpStatus, httpStatus);
    QCOMPARE(row.errorNumber, errorNumber);
    QCOMPARE(row.replyBytes, replyBytes);
    QCOMPARE(row.deliveryClass, deliveryClass);
    QVERIFY(row.durationMs >= 0);
    const QString description = row.errorDescription;
    QCOMPARE(description.isEmpty(), errorNumber == 0);
    QVERIFY2(!description.contains(u"s3cret"_s), qPrintable(description));

    // The caller hears the same.
    const Orvex::PostingOutcome &outcome = job.lastOutcome();
    QCOMPARE(outcome.resultCode, result);
    QCOMPARE(outcome.httpStatus, httpStatus);
    QCOMPARE(outcome.errorNumber, errorNumber);
    QCOMPARE(outcome.errorDescription, description);
    QCOMPARE(Orvex::deliveryClassName(outcome.deliveryClass), deliveryClass);

    // The next posting is another call, and its outcome starts afresh.
    job.Field(u"JobCode"_s, u"J-2"_s);
    job.Action(u"Delete"_s);
    rows.clear();
    QVERIFY(journal.read(
        {}, [&](Orvex::JournalPosting &&next) { return rows.append(std::move(next)), true; }, &why));
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows[1].callSerial > rows[0].callSerial);
    if (url.isEmpty())
        QCOMPARE(job.lastOutcome().errorNumber, 0);
}

void TestExchange::connections_data() {
    QTest::addColumn<QStringList>("boardArguments");
    QTest::addColumn<bool>("reuse");
    QTest::addColumn<int>("postings");
    // After this posting, wait until the board has closed its idle connections; -1 for no wait.
    QTest::addColumn<int>("waitAfter");
    QTest::addColumn<int>("connections"); // distinct connections the postings arrived on
    // Postings the board took but never answered, each an Error of its own; every other one gets "S".
    QTest::addColumn<QList<int>>("unanswered");

    QTest::newRow("reused: one connection for all") << QStringList{} << true << 20 << -1 << 1 << QList<int>{};
    QTest::newRow("not reused: a connection each")
        << QStringList{} << false << 20 << -1 << 20 << QList<int>{};
    QTest::newRow("reused, the board closing after every reply")
        << QStringList{u"--close-connections"_s} << true << 20 << -1 << 20 << QList<int>{};
    QTest::newRow("reused, the board dropping idle connections")
        << QStringList{u"--idle-timeout"_s, u"1"_s} << true << 2 << 1 << 2 << QList<int>{};
    // Every second posting goes out on a connection the board then closes without a reply.
    QTest::newRow("reused, the board taking a listing and closing")
        << QStringList{u"--drop-after"_s, u"1"_s} << true << 6 << -1 << 3 << QList<int>{2, 4, 6};
    QTest::newRow("reused, the board announcing it keeps connections no time")
        << QStringList{u"--announce-keep-alive"_s, u"0"_s} << true << 3 << -1 << 3 << QList<int>{};
    QTest::newRow("reused, the board announcing it keeps connections a while")
        << QStringList{u"--announce-keep-alive"_s, u"30"_s} << true << 3 << -1 << 1 << QList<int>{};
    QTest::newRow("not reused, the board taking a listing and closing")
        << QStringList{u"--drop-after"_s, u"1"_s} << false << 6 << -1 << 6 << QList<int>{};
}

void TestExchange::connections() {
    QFETCH(QStringList, boardArguments);
    QFETCH(bool, reuse);
    QFETCH(int, postings);
    QFETCH(int, waitAfter);
    QFETCH(int, connections);
    QFETCH(QList<int>, unanswered);
    m_board.emplace(boardArguments);
    QVERIFY2(m_board->start(), qPrintable(m_board->errorString()));
    m_proxy.reset();
    m_proxy.emplace(m_board->proxyUrl());

    Orvex::ComponentSettings settings;
    settings.http.reuseConnection = reuse;
    PostJob job = makeJob(std::move(settings));
    for (int posting = 1; posting <= postings; ++posting) {
        clearFiles();
        job.Field(u"JobCode"_s, u"J-%1"_s.arg(posting));
        const QString result = job.Action(u"Add"_s);
        const QString log = QString::fromUtf8(fileBytes(LogName));
        if (unanswered.contains(posting)) {
            QCOMPARE(result, u"F"_s);
            QVERIFY2(log.endsWith(u"\",\""_s + QString::number(Orvex::ErrorNumber::ClosedAfterSending) +
                                  u"\r\n\"\r\n"_s),
                     qPrintable(log));
        } else {
            // The board hands out ids in arrival order, so a listing sent twice would shift them.
            QCOMPARE(result, u"S%1"_s.arg(posting));
        }
        if (posting == waitAfter)
            QTRY_COMPARE_WITH_TIMEOUT(m_board->openConnections(), 0, 10000);
    }

    const QList<QJsonObject> received = m_board->postings();
    QStringList jobCodes;
    QSet<int> connectionNumbers;
    for (const QJsonObject &posting : received) {
        jobCodes.append(BoardProcess::fieldsOf(posting).value(0).second);
        connectionNumbers.insert(posting.value(u"connection"_s).toInt());
    }
    QStringList expected;
    for (int posting = 1; posting <= postings; ++posting)
        expected.append(u"J-%1"_s.arg(posting));
    QCOMPARE(jobCodes, expected);
    QCOMPARE(connectionNumbers.size(), connections);
}

QTEST_MAIN(TestExchange)
// A board that refuses connections, then asks to be spared for a second, then takes postings: the listing
// waits it out and reaches the board once, and no try comes before the board's Retry-After.
void TestExchange::outageIsWaitedOut() {
    RecordingRetryClock retryClock;
    m_host->retryClock = &retryClock;
    Orvex::ComponentSettings settings;
    settings.retryFor = 30s;
    PostJob job = makeJob(settings);
    QVERIFY(m_board->startOutage(1500, 1));

    job.Field(u"JobCode"_s, u"J-1"_s);
    QCOMPARE(job.Action(u"Add"_s), u"S1"_s);
    QCOMPARE(job.lastOutcome().deliveryClass, Orvex::DeliveryClass::Posted);
    job.Field(u"JobCode"_s, u"J-2"_s);
    QCOMPARE(job.Action(u"Add"_s), u"S2"_s);

    QStringList atTheBoard;
    for (const QJsonObject &posting : m_board->postings())
        atTheBoard.append(BoardProcess::fieldsOf(posting).value(0).second);
    QCOMPARE(atTheBoard, (QStringList{u"J-1"_s, u"J-2"_s}));

    // Every try wrote its own row under the listing's one call number: refused connections, the 503,
    // then the posting.
    QStringList classes;
    QSet<qint64> serials;
    Orvex::JournalStore journal;
    QString why;
    QVERIFY2(journal.open(m_folder->path(), Orvex::JournalStore::Access::Read, &why), qPrintable(why));
    Orvex::JournalFilter filter;
    filter.jobCode = u"J-1"_s;
    QVERIFY(journal.read(
        filter,
        [&](Orvex::JournalPosting &&row) {
            serials.insert(row.callSerial);
            classes.append(row.deliveryClass + u' ' + QString::number(row.httpStatus));
            return true;
        },
        &why));
    QCOMPARE(serials.size(), 1);
    QVERIFY2(classes.size() >= 3, qPrintable(classes.join(u", ")));
    QCOMPARE(classes.mid(classes.size() - 2), (QStringList{u"refused 503"_s, u"posted 200"_s}));
    for (const QString &notSent : classes.first(classes.size() - 2))
        QCOMPARE(notSent, u"notSent 0"_s);
    QCOMPARE(retryClock.waits.size(), classes.size() - 1);
    QVERIFY(retryClock.waits.constLast() >= 1s);
}

#include "tst_exchange.moc"
