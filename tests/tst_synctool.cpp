// Finding the sync client and probing its version.
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class TestSyncTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionText_data();
    void versionText();
    void probedAfreshOnEveryCall();
    void packagedClientPreferred();
};

void TestSyncTool::versionText_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("version");
    const QString none = QStringLiteral("unspecified");

    QTest::newRow("plain") << QByteArray("owncloudcmd version 2.11.0\n")
                           << QStringLiteral("owncloudcmd version 2.11.0");
    QTest::newRow("cut to 26") << QByteArray("ownCloud version 2.11.0 (build 20230101abc)")
                               << QStringLiteral("ownCloud version 2.11.0 (b");
    QTest::newRow("cut, then simplified") << QByteArray("ownCloud   version 2.11.0   and more")
                                          << QStringLiteral("ownCloud version 2.11.0");
    QTest::newRow("word after the cut") << QByteArray("ownCloud 2.11.0 build 2023, version")
                                        << QStringLiteral("ownCloud 2.11.0 build 2023");
    QTest::newRow("capital V only") << QByteArray("ownCloud Version 2.11.0\n") << none;
    QTest::newRow("NUL before the word") << QByteArray("ownCloud 2.11\0version", 21) << none;
    QTest::newRow("NUL after the word")
        << QByteArray("a version 1\0tail", 16) << QStringLiteral("a version 1");
    QTest::newRow("line breaks") << QByteArray("\nownCloud\nversion\t2\n")
                                 << QStringLiteral("ownCloud version 2");
    QTest::newRow("UTF-8") << QByteArray("cl\xc3\xaf\xc3\xa9nt version 1")
                           << QStringLiteral("cl\u00ef\u00e9nt version 1");
    QTest::newRow("what 2.11 prints") << QByteArray("ownCloud 2.11.0 2023-01-01\nlibs\n") << none;
    QTest::newRow("empty") << QByteArray() << none;
}

void TestSyncTool::versionText()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, version);
    Sandbox box;
    box.setVersionOutput(output);
    box.start();
    QVERIFY(box.waitForReady());
    QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(), version);
    QCOMPARE(box.callList(QStringLiteral("dbusVersionNumber")),
             QStringList({ QStringLiteral("Version"), version }));
    QCOMPARE(box.clientCalls().first(), QStringList { QStringLiteral("--version") });
}

void TestSyncTool::probedAfreshOnEveryCall()
{
    Sandbox box;
    box.setVersionOutput("owncloudcmd version 1\n");
    box.start();
    QVERIFY(box.waitForReady());
    const int locatorLines = box.logLines().count(QStringLiteral("Arm64"));

    box.setVersionOutput("owncloudcmd version 2\n");
    QCOMPARE(box.callList(QStringLiteral("dbusVersionNumber")).value(1),
             QStringLiteral("owncloudcmd version 2"));
    box.setClientMissing();
    QCOMPARE(box.callList(QStringLiteral("dbusVersionNumber")).value(1),
             QStringLiteral("unspecified"));
    QTRY_COMPARE(box.logLines().count(QStringLiteral("Arm64")), locatorLines + 2);
    // The stored key is the start-up probe's; calls do not rewrite it.
    QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(),
             QStringLiteral("owncloudcmd version 1"));
}

void TestSyncTool::packagedClientPreferred()
{
    Sandbox box;
    const QString packaged = QStringLiteral(TEST_PACKAGED_TOOL);
    QDir().mkpath(QFileInfo(packaged).path());
    QFile::remove(packaged);
    QVERIFY(QFile::copy(box.clientPath(), packaged));
    box.setClientMissing(); // nothing on PATH: only the packaged copy can answer
    box.setVersionOutput("packaged version 7\n");
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("f"), "/f" } });
    box.start(QStringLiteral(VELMORD_PACKAGED_BIN));
    const bool ready = box.waitForReady();
    QFile::remove(packaged);
    QVERIFY(ready);

    QVERIFY(box.hasLinesInOrder(
        { QStringLiteral("Arm64"), QStringLiteral("Using Arm owncloudcmd Binary - Mobile"),
          QStringLiteral("Arm64"), QStringLiteral("Using Arm owncloudcmd Binary - Mobile") }));
    QVERIFY(!box.output().contains("Using Local"));
    QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(),
             QStringLiteral("packaged version 7"));
    QCOMPARE(box.syncCalls().count(), 1);
}

QTEST_GUILESS_MAIN(TestSyncTool)
#include "tst_synctool.moc"
