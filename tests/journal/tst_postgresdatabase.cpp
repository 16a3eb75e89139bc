#include "postgresdatabase.h"
#include "postgresserver.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Orvex::PostgresDatabase;
using Orvex::PostgresError;
using Orvex::PostgresParameters;
using Orvex::PostgresResult;
using Orvex::PostgresTransaction;

// The libpq layer against a private server: every failure carries its SQLSTATE, a transaction rolls back
// unless committed, a lost server reads as a lost connection, and no password reaches any text.
class TestPostgresDatabase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void uriProblem_data();
    void uriProblem();
    void displayText_data();
    void displayText();
    void placeholders_data();
    void placeholders();
    void valuesRoundTrip();
    void statementStepsThroughRows();
    void failuresCarrySqlState_data();
    void failuresCarrySqlState();
    void transactionRollsBackUnlessCommitted();
    void commitAfterAFailedStatementFails();
    void unreachableServerShowsNoPassword();
    void killedServerReadsAsLostConnection();

private:
    bool connect(PostgresDatabase &database);

    PostgresServer m_server;
};

void TestPostgresDatabase::initTestCase() {
    if (!PostgresServer::unavailableReason().isEmpty())
        return; // the tests that need the server skip one by one
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    QVERIFY2(m_server.createDatabase(u"journal"_s), qPrintable(m_server.errorString()));
    PostgresDatabase database;
    QVERIFY(connect(database));
    PostgresError error;
    QVERIFY2(database.exec("CREATE TABLE item (id bigint PRIMARY KEY, name text, note text)", &error),
             qPrintable(error.text()));
}

bool TestPostgresDatabase::connect(PostgresDatabase &database) {
    PostgresError error;
    if (database.open(m_server.uri(u"journal"_s), &error))
        return true;
    qWarning() << error.text();
    return false;
}

void TestPostgresDatabase::uriProblem_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("secret");

    QTest::newRow("socket folder") << u"postgresql:///journal?host=/run/postgresql"_s << true << QString();
    QTest::newRow("TCP with user and password")
        << u"postgres://poster:s3cret@db.example:5433/journal?sslmode=verify-full"_s << true << u"s3cret"_s;
    QTest::newRow("not a PostgreSQL scheme") << u"mysql://db/journal"_s << false << QString();
    QTest::newRow("connection string rather than URI") << u"host=/tmp dbname=journal"_s << false << QString();
    QTest::newRow("unknown parameter") << u"postgresql:///journal?colour=blue"_s << false << QString();
    QTest::newRow("password libpq cannot decode")
        << u"postgresql://poster:pa%zzword@db/journal"_s << false << u"pa%zzword"_s;
    QTest::newRow("password parameter libpq cannot decode")
        << u"postgresql:///journal?password=top%zzsecret"_s << false << u"top%zzsecret"_s;
}

void TestPostgresDatabase::uriProblem() {
    QFETCH(QString, uri);
    QFETCH(bool, parses);
    QFETCH(QString, secret);

    const std::optional<QString> problem = Orvex::postgresUriProblem(uri);
    QCOMPARE(!problem.has_value(), parses);
    if (problem) {
        QVERIFY(!problem->isEmpty());
        if (!secret.isEmpty())
            QVERIFY2(!problem->contains(secret), qPrintable(*problem));
    }
}

void TestPostgresDatabase::displayText_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("shown");

    QTest::newRow("socket URI as it is")
        << u"postgresql:///journal?host=/run/postgresql"_s << u"postgresql:///journal?host=/run/postgresql"_s;
    QTest::newRow("user-info taken out") << u"postgresql://poster:s3cret@db.example:5433/journal"_s
                                         << u"postgresql://db.example:5433/journal"_s;
    QTest::newRow("password parameters taken out")
        << u"postgresql://db/journal?password=s3cret&sslmode=require&SSLPassword=k3y"_s
        << u"postgresql://db/journal?sslmode=require"_s;
    QTest::newRow("several hosts, which QUrl cannot read")
        << u"postgresql://poster:s3cret@db1:5432,db2:5432/journal?password=s3cret"_s
        << u"postgresql://db1:5432,db2:5432/journal"_s;
}

void TestPostgresDatabase::displayText() {
    QFETCH(QString, uri);
    QFETCH(QString, shown);
    QCOMPARE(Orvex::postgresDisplayText(uri), shown);
}

void TestPostgresDatabase::placeholders_data() {
    QTest::addColumn<QByteArray>("sqlite");
    QTest::addColumn<QByteArray>("postgres");
    QTest::addColumn<QList<int>>("parameters");

    QTest::newRow("numbered") << QByteArray("WHERE a = ?1 AND b >= ?2")
                              << QByteArray("WHERE a = $1 AND b >= $2") << QList<int>{1, 2};
    QTest::newRow("gaps closed, in the order of first use")
        << QByteArray("WHERE c = ?3 AND d = ?12 AND e = ?3")
        << QByteArray("WHERE c = $1 AND d = $2 AND e = $1") << QList<int>{3, 12};
    QTest::newRow("bare ones count on from the last")
        << QByteArray("VALUES (?, ?3, ?)") << QByteArray("VALUES ($1, $2, $3)") << QList<int>{1, 3, 4};
    QTest::newRow("not inside quoted text") << QByteArray("WHERE a = 'why?1' AND b = ?1")
                                            << QByteArray("WHERE a = 'why?1' AND b = $1") << QList<int>{1};
    QTest::newRow("a doubled quote stays inside")
        << QByteArray("WHERE a = 'it''s ?' AND b = ?2") << QByteArray("WHERE a = 'it''s ?' AND b = $1")
        << QList<int>{2};
    QTest::newRow("not inside a quoted name")
        << QByteArray("SELECT \"odd?name\" FROM t WHERE x = ?")
        << QByteArray("SELECT \"odd?name\" FROM t WHERE x = $1") << QList<int>{1};
}

void TestPostgresDatabase::placeholders() {
    QFETCH(QByteArray, sqlite);
    QFETCH(QByteArray, postgres);
    QFETCH(QList<int>, parameters);
    const Orvex::PostgresSql translated = Orvex::postgresPlaceholders(sqlite);
    QCOMPARE(translated.text, postgres);
    QCOMPARE(translated.parameters, parameters);
}

void TestPostgresDatabase::statementStepsThroughRows() {
    ORVEX_REQUIRE_POSTGRES();
    PostgresDatabase database;
    QVERIFY(connect(database));
    PostgresError error;
    Orvex::PostgresStatement insert =
        database.statement("INSERT INTO item (id, name) VALUES (?1, ?2)", &error);
    QVERIFY2(insert.isValid(), qPrintable(error.text()));
    for (qint64 id = 40; id < 43; ++id) {
        insert.reset();
        QVERIFY(insert.bind(1, id));
        QVERIFY(insert.bind(2, u"row %1"_s.arg(id)));
        QCOMPARE(insert.step(), Orvex::PostgresStatement::Step::Done);
        QCOMPARE(insert.affectedRows(), 1);
    }
    insert.reset();
    insert.bind(1, qint64(40));
    insert.bindNull(2);
    QCOMPARE(insert.step(), Orvex::PostgresStatement::Step::Failed);
    QCOMPARE(insert.error().sqlState, u"23505"_s);

    // Numbered as a filter numbers its parts, some left out.
    Orvex::PostgresStatement select =
        database.statement("SELECT id, name FROM item WHERE id >= ?4 AND id < 50 ORDER BY id", &error);
    QVERIFY2(select.isValid(), qPrintable(error.text()));
    QVERIFY(!select.bind(1, qint64(41)));
    QVERIFY(select.bind(4, qint64(41)));
    QCOMPARE(select.step(), Orvex::PostgresStatement::Step::Row);
    QCOMPARE(select.integer(0), 41);
    QCOMPARE(select.step(), Orvex::PostgresStatement::Step::Row);
    QCOMPARE(select.text(1), u"row 42"_s);
    QCOMPARE(select.step(), Orvex::PostgresStatement::Step::Done);
    QVERIFY(select.isNull(1));

    QVERIFY(!database.statement("SELECT nothing FROM nowhere", &error).isValid());
    QCOMPARE(error.sqlState, u"42P01"_s);
}

void TestPostgresDatabase::valuesRoundTrip() {
    ORVEX_REQUIRE_POSTGRES();
    PostgresDatabase database;
    QVERIFY(connect(database));
    PostgresError error;
    QVERIFY2(database.prepare("put", "INSERT INTO item (id, name, note) VALUES ($1, $2, $3)", 3, &error),
             qPrintable(error.text()));
    const QString name = u"Pflegefachkraft (m/w/d) – Zürich ✓ 'quoted'; DROP TABLE item"_s;
    const std::optional<PostgresResult> inserted = database.run(
        "put", PostgresParameters().add(Q_INT64_C(9007199254740993)).add(name).addNull(), &error);
    QVERIFY2(inserted, qPrintable(error.text()));
    QCOMPARE(inserted->affectedRows(), 1);

    const std::optional<PostgresResult> read =
        database.query("SELECT id, name, note FROM item WHERE id = $1",
                       PostgresParameters().add(Q_INT64_C(9007199254740993)), &error);
    QVERIFY2(read, qPrintable(error.text()));
    QCOMPARE(read->rows(), 1);
    QCOMPARE(read->integer(0, 0), Q_INT64_C(9007199254740993));
    QCOMPARE(read->text(0, 1), name);
    QVERIFY(read->isNull(0, 2));
    QVERIFY(!read->integer(0, 2));
    QVERIFY(!read->integer(0, 1)); // text is not an integer
}

void TestPostgresDatabase::failuresCarrySqlState_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QString>("sqlState");

    QTest::newRow("no such table") << QByteArray("SELECT * FROM nothing_here") << u"42P01"_s;
    QTest::newRow("syntax") << QByteArray("SELEKT 1") << u"42601"_s;
    QTest::newRow("duplicate key") << QByteArray("INSERT INTO item (id) VALUES (1), (1)") << u"23505"_s;
    QTest::newRow("not an integer") << QByteArray("SELECT 'x'::bigint") << u"22P02"_s;
}

void TestPostgresDatabase::failuresCarrySqlState() {
    ORVEX_REQUIRE_POSTGRES();
    QFETCH(QByteArray, sql);
    QFETCH(QString, sqlState);

    PostgresDatabase database;
    QVERIFY(connect(database));
    PostgresError error;
    QVERIFY(!database.query(sql.constData(), {}, &error));
    QCOMPARE(error.sqlState, sqlState);
    QVERIFY(!error.message.isEmpty());
    QVERIFY(error.text().contains(sqlState));
    QVERIFY(!error.isConnectionLost());
    // The failure ends the statement, not the connection.
    QVERIFY(database.query("SELECT 1", {}, &error));
}

void TestPostgresDatabase::transactionRollsBackUnlessCommitted() {
    ORVEX_REQUIRE_POSTGRES();
    PostgresDatabase database;
    QVERIFY(connect(database));
    PostgresError error;
    {
        PostgresTransaction transaction(database, &error);
        QVERIFY2(transaction.isActive(), qPrintable(error.text()));
        QVERIFY(database.exec("INSERT INTO item (id, name) VALUES (20, 'dropped')", &error));
    }
    {
        PostgresTransaction transaction(database, &error);
        QVERIFY(database.exec("INSERT INTO item (id, name) VALUES (21, 'kept')", &error));
        QVERIFY2(transaction.commit(&error), qPrintable(error.text()));
    }
    const std::optional<PostgresResult> read =
        database.query("SELECT name FROM item WHERE id IN (20, 21) ORDER BY id", {}, &error);
    QVERIFY(read);
    QCOMPARE(read->rows(), 1);
    QCOMPARE(read->text(0, 0), u"kept"_s);
}

void TestPostgresDatabase::commitAfterAFailedStatementFails() {
    ORVEX_REQUIRE_POSTGRES();
    PostgresDatabase database;
    QVERIFY(connect(database));
    PostgresError error;
    PostgresTransaction transaction(database, &error);
    QVERIFY(database.exec("INSERT INTO item (id, name) VALUES (30, 'lost')", &error));
    QVERIFY(!database.exec("INSERT INTO item (id, name) VALUES (30, 'twice')", &error));
    // The server answers such a COMMIT with ROLLBACK, which must not read as committed.
    QVERIFY(!transaction.commit(&error));
    QVERIFY(!error.sqlState.isEmpty());
    const std::optional<PostgresResult> read = database.query("SELECT 1 FROM item WHERE id = 30", {}, &error);
    QVERIFY(read);
    QCOMPARE(read->rows(), 0);
}

void TestPostgresDatabase::unreachableServerShowsNoPassword() {
    const QString folder = QDir::tempPath() + u"/orvex-no-server-here"_s;
    PostgresDatabase database;
    PostgresError error;
    QVERIFY(!database.open(u"postgresql://poster:s3cret@/journal?host=%1&connect_timeout=2"_s.arg(folder),
                           &error));
    QVERIFY(error.isConnectionLost());
    QVERIFY(!error.message.isEmpty());
    QVERIFY2(!error.text().contains(u"s3cret"_s), qPrintable(error.text()));
    QVERIFY(!database.displayText().contains(u"s3cret"_s));
    QVERIFY(!database.isOpen());
}

void TestPostgresDatabase::killedServerReadsAsLostConnection() {
    ORVEX_REQUIRE_POSTGRES();
    PostgresDatabase database;
    QVERIFY(connect(database));
    m_server.kill();
    PostgresError error;
    QVERIFY(!database.query("SELECT 1", {}, &error));
    QVERIFY2(error.isConnectionLost(), qPrintable(error.text()));

    // The same cluster comes back with what was committed.
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    PostgresDatabase again;
    QVERIFY(connect(again));
    const std::optional<PostgresResult> read = again.query("SELECT name FROM item WHERE id = 21", {}, &error);
    QVERIFY2(read, qPrintable(error.text()));
    QCOMPARE(read->rows(), 1);
}

QTEST_GUILESS_MAIN(TestPostgresDatabase)
#include "tst_postgresdatabase.moc"
