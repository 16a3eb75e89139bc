#include "urltext.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestUrlText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutUserInfo_data();
    void withoutUserInfo();
    void dropsEveryFormOfUserInfo_data();
    void dropsEveryFormOfUserInfo();
};

void TestUrlText::withoutUserInfo_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("user and password") << u"https://user:secret@host/x"_s << u"https://host/x"_s;
    QTest::newRow("user only, with port") << u"http://user@host:8080/"_s << u"http://host:8080/"_s;
    QTest::newRow("@ inside the password") << u"https://u:p@ss@host/"_s << u"https://host/"_s;
    QTest::newRow("@ in the path is no user-info") << u"http://host/a@b"_s << u"http://host/a@b"_s;
    QTest::newRow("@ in the query is no user-info") << u"http://host?to=a@b"_s << u"http://host?to=a@b"_s;
    QTest::newRow("quoted in a message, URL broken")
        << uR"(The URL "htps://u:pw@ho st/" is not valid)"_s << uR"(The URL "htps://ho st/" is not valid)"_s;
    QTest::newRow("two URLs") << u"from http://a:b@x/ to https://c:d@y/"_s
                              << u"from http://x/ to https://y/"_s;
    QTest::newRow("quoted in a message, @ in the path kept")
        << u"see http://host/a@b now"_s << u"see http://host/a@b now"_s;
    QTest::newRow("message with an address after the URL")
        << uR"(The URL "http://u:p@host/" failed; write to admin@example.org)"_s
        << uR"(The URL "http://host/" failed; write to admin@example.org)"_s;
    QTest::newRow("no URL") << u"user:secret@host"_s << u"user:secret@host"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestUrlText::withoutUserInfo() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Orvex::withoutUserInfo(text), shown);
}

// Passwords as users type them into a setting, none percent-encoded: each must leave no trace, whether the
// URL stands alone or is quoted in a message, and the host must stay.
void TestUrlText::dropsEveryFormOfUserInfo_data() {
    QTest::addColumn<QString>("userInfo");

    QTest::newRow("user and password") << u"u:SECRET"_s;
    QTest::newRow("user alone") << u"SECRET"_s;
    QTest::newRow("password alone") << u":SECRET"_s;
    QTest::newRow("@ in the password") << u"u:SEC@RET"_s;
    QTest::newRow("percent-encoded @") << u"u:SEC%40RET"_s;
    QTest::newRow("# in the password") << u"u:SECRETG#x"_s;
    QTest::newRow("/ in the password") << u"u:SEC/RET"_s;
    QTest::newRow("? in the password") << u"u:SEC?RET"_s;
    QTest::newRow("space in the user name") << u"user F:SECRET"_s;
    QTest::newRow("double quote in the password") << u"u:SE\"CRET"_s;
    QTest::newRow("apostrophe in the password") << u"u:SE'CRET"_s;
    QTest::newRow("< in the password") << u"u:SEC<RET"_s;
    QTest::newRow("colon in the password") << u"u:SEC:RET"_s;
}

void TestUrlText::dropsEveryFormOfUserInfo() {
    QFETCH(QString, userInfo);
    const QString url = u"http://"_s + userInfo + u"@127.0.0.1:8080/cgi-bin/importJobs_xml.cgi"_s;
    const QString shownUrl = u"http://127.0.0.1:8080/cgi-bin/importJobs_xml.cgi"_s;
    QCOMPARE(Orvex::withoutUserInfo(url), shownUrl);
    QCOMPARE(Orvex::withoutUserInfo(u"The URL \""_s + url + u"\" is not valid"_s),
             u"The URL \""_s + shownUrl + u"\" is not valid"_s);
    QCOMPARE(Orvex::withoutUserInfo(u"POST "_s + url + u" and "_s + url),
             u"POST "_s + shownUrl + u" and "_s + shownUrl);
}

QTEST_APPLESS_MAIN(TestUrlText)
#include "tst_urltext.moc"
