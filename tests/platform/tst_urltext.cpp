#include "urltext.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestUrlText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutUserInfo_data();
    void withoutUserInfo();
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
    QTest::newRow("no URL") << u"user:secret@host"_s << u"user:secret@host"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestUrlText::withoutUserInfo() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Orvex::withoutUserInfo(text), shown);
}

QTEST_APPLESS_MAIN(TestUrlText)
#include "tst_urltext.moc"
