// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the sync client and probing its version.
#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {
// The first line holds the number 5.3.2 but the word "version" appears nowhere in the banner. So
// the version text is expected to be "unspecified" while the command line form still follows major
// version 5.
const QByteArray owncloud532
    = "owncloudcmd ownCloud 5.3.2\n\nLibraries Qt 6.8.2, OpenSSL 3.5.9\nUsing virtual files "
      "plugin: suffix\n";
// Its first 26 characters are "Nextcloud version 3.16.7-1", which is where the expected version
// text stops.
const QByteArray nextcloud3167 = "Nextcloud version 3.16.7-1~deb13u1 (Debian built)\nGit "
                                 "revision 5584b24\nUsing Qt 6.8.2, built against Qt 6.8.2\n";

// The command line's form, named after the clients that take it.
QString formOf(const QStringList &arguments)
{
    // This test comes first, so a call with --path counts as nextcloudcmd whatever address it ends
    // with.
    if (arguments.contains(QLatin1String("--path")))
        return QStringLiteral("nextcloudcmd");
    // value() yields an empty string for index -1, so an empty argument list falls through to the
    // last return instead of reading out of bounds.
    if (arguments.value(arguments.size() - 1).contains(QLatin1String("/remote.php/webdav")))
        return QStringLiteral("owncloudcmd 2");
    return QStringLiteral("owncloudcmd 3");
}
} // namespace

// Each test builds its own Sandbox, sets up the clients, their version output and the settings,
// and only then starts the daemon and waits until it is ready. The checks then compare what the
// client recorded, what the bus replied, what was stored and what was logged. Call counts are
// absolute because no sandbox is shared: with one armed folder, start-up accounts for one
// --version call and one sync call.
class TestSyncTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionText_data();
    void versionText();
    void probedAfreshOnEveryCall();
    void packagedClientPreferred();
    void generation_data();
    void generation();
    void locatorOrder_data();
    void locatorOrder();
    void clientChangedSinceStart();
};

void TestSyncTool::versionText_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("version");
    const QString none = QStringLiteral("unspecified");

    // Without the line break the text is exactly 26 characters long, the longest that passes
    // uncut.
    QTest::newRow("plain") << QByteArray("owncloudcmd version 2.11.0\n")
                           << QStringLiteral("owncloudcmd version 2.11.0");
    // "ownCloud version 2.11.0" takes 23 characters, so the limit of 26 leaves room for a space,
    // the bracket and the "b".
    QTest::newRow("cut to 26") << QByteArray("ownCloud version 2.11.0 (build 20230101abc)")
                               << QStringLiteral("ownCloud version 2.11.0 (b");
    // The order matters: the first 26 characters end in one space after 2.11.0, which simplifying
    // then drops. Simplifying first would leave "ownCloud version 2.11.0 an" after the cut.
    QTest::newRow("cut, then simplified") << QByteArray("ownCloud   version 2.11.0   and more")
                                          << QStringLiteral("ownCloud version 2.11.0");
    // The word is looked for in the whole output, not in the 26 characters kept, which end just
    // before the comma.
    QTest::newRow("word after the cut") << QByteArray("ownCloud 2.11.0 build 2023, version")
                                        << QStringLiteral("ownCloud 2.11.0 build 2023");
    QTest::newRow("capital V only") << QByteArray("ownCloud Version 2.11.0\n") << none;
    // The explicit length keeps the bytes behind the NUL in the array. The text is expected to end
    // at the NUL, so the word after it does not count.
    QTest::newRow("NUL before the word") << QByteArray("ownCloud 2.11\0version", 21) << none;
    QTest::newRow("NUL after the word")
        << QByteArray("a version 1\0tail", 16) << QStringLiteral("a version 1");
    QTest::newRow("line breaks") << QByteArray("\nownCloud\nversion\t2\n")
                                 << QStringLiteral("ownCloud version 2");
    QTest::newRow("UTF-8") << QByteArray("cl\xc3\xaf\xc3\xa9nt version 1")
                           << QStringLiteral("cl\u00ef\u00e9nt version 1");
    QTest::newRow("what 2.11 prints") << QByteArray("ownCloud 2.11.0 2023-01-01\nlibs\n") << none;
    QTest::newRow("what 5.3.2 prints") << owncloud532 << none;
    QTest::newRow("what nextcloudcmd 3.16.7 prints")
        << nextcloud3167 << QStringLiteral("Nextcloud version 3.16.7-1");
    QTest::newRow("empty") << QByteArray() << none;
}

// One probe result is checked in two places, the stored key and the bus reply, and both must carry
// the same text.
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
    // The probe passes --version as its sole argument and comes before any other client call.
    QCOMPARE(box.clientCalls().first(), QStringList { QStringLiteral("--version") });
}

void TestSyncTool::probedAfreshOnEveryCall()
{
    Sandbox box;
    box.setVersionOutput("owncloudcmd version 1\n");
    box.start();
    QVERIFY(box.waitForReady());
    // Start-up has already logged this line, so the later check counts from here.
    const int locatorLines = box.logLines().count(QStringLiteral("Arm64"));

    box.setVersionOutput("owncloudcmd version 2\n");
    QCOMPARE(box.callList(QStringLiteral("dbusVersionNumber")).value(1),
             QStringLiteral("owncloudcmd version 2"));
    // With no client to ask, the reply must fall back to "unspecified" and not repeat the version
    // found a moment ago.
    box.setClientMissing();
    QCOMPARE(box.callList(QStringLiteral("dbusVersionNumber")).value(1),
             QStringLiteral("unspecified"));
    // Two bus calls, two lookups. Polling allows for log lines that arrive after the bus reply.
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
    // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail.
    QFile::remove(packaged);
    // The source has to exist for the copy, so this comes before setClientMissing.
    QVERIFY(QFile::copy(box.clientPath(), packaged));
    box.setClientMissing(); // nothing on PATH: only the packaged copy can answer
    box.setVersionOutput("packaged version 7\n");
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("f"), "/f" } });
    box.start(QStringLiteral(VELMORD_PACKAGED_BIN));
    // The result is kept and checked only after the copy is removed. A failing QVERIFY returns
    // from the function at once and would leave the copy at its fixed path.
    const bool ready = box.waitForReady();
    QFile::remove(packaged);
    QVERIFY(ready);

    // The pair appears twice, once for the start-up probe and once for the folder run.
    QVERIFY(box.hasLinesInOrder(
        { QStringLiteral("Arm64"), QStringLiteral("Using Arm owncloudcmd Binary - Mobile"),
          QStringLiteral("Arm64"), QStringLiteral("Using Arm owncloudcmd Binary - Mobile") }));
    QVERIFY(!box.output().contains("Using Local"));
    QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(),
             QStringLiteral("packaged version 7"));
    QCOMPARE(box.syncCalls().count(), 1);
}

void TestSyncTool::generation_data()
{
    QTest::addColumn<QString>("name"); // what the client is found as on PATH
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("form");
    const QString oc = QStringLiteral("owncloudcmd"), nc = QStringLiteral("nextcloudcmd");
    const QString two = QStringLiteral("owncloudcmd 2"), three = QStringLiteral("owncloudcmd 3");

    QTest::newRow("2.11") << oc
                          << QByteArray("ownCloud 2.11.0 Mar 23 2023 11:47:17\n\nLibraries "
                                        "Qt 5.15.8, OpenSSL 3.0\n")
                          << two;
    QTest::newRow("2.x, a version word") << oc << QByteArray("owncloudcmd version 2.7.6\n") << two;
    QTest::newRow("5.3.2") << oc << owncloud532 << three;
    QTest::newRow("3.0") << oc << QByteArray("ownCloud 3.0.0\n") << three;
    // The major number must be read whole and compared as a number: taking only the first digit of
    // 10 would give 1 and select the older form.
    QTest::newRow("two-digit major") << oc << QByteArray("owncloudcmd version 10.1.0\n") << three;
    // The first line with something on it counts; the second line here holds only a space and is
    // passed over as well.
    QTest::newRow("blank lines first")
        << oc << QByteArray("\n \nowncloudcmd ownCloud 5.3.2\n") << three;
    // Library versions follow on later lines; only the first line names the client.
    QTest::newRow("a number on a later line only")
        << oc << QByteArray("ownCloud\nLibraries Qt 6.8.2\n") << two;
    // A lone 5 without a dot is not taken as a version, so the form falls back to that of
    // generation 2.
    QTest::newRow("no minor number") << oc << QByteArray("owncloudcmd version 5\n") << two;
    QTest::newRow("nextcloudcmd 3.7.3")
        << nc << QByteArray("Nextcloud version 3.7.3git\nUsing Qt 5.15.8\n") << nc;
    QTest::newRow("nextcloudcmd 3.16.7") << nc << nextcloud3167 << nc;
    // What the client prints outweighs the name it was found under.
    QTest::newRow("nextcloudcmd, as owncloudcmd") << oc << nextcloud3167 << nc;
    // With no output the name decides, and owncloudcmd then gets the form of generation 2.
    QTest::newRow("nothing, as owncloudcmd") << oc << QByteArray() << two;
    QTest::newRow("nothing, as nextcloudcmd") << nc << QByteArray() << nc;
    // The text ends at the leading NUL, so this row behaves like empty output and the Nextcloud
    // name behind it is not seen.
    QTest::newRow("NUL first") << oc << QByteArray("\0Nextcloud version 3.7.3", 24) << two;
}

void TestSyncTool::generation()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, output);
    QFETCH(QString, form);
    Sandbox box;
    // Leaves the client on PATH under the other name only, since owncloudcmd would be picked first
    // if both were there.
    if (name != QLatin1String("owncloudcmd")) {
        box.addClientAs(name);
        box.setClientMissing();
    }
    box.setVersionOutput(output);
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("f"), "/f" } });
    box.start();
    QVERIFY(box.waitForReady());
    QCOMPARE(box.syncCalls().count(), 1);
    QCOMPARE(formOf(box.syncCalls().first()), form);
    // The start-up probe told the generation; the run asked nothing more.
    QCOMPARE(box.clientCalls().count(), 2);

    // A probe over the bus reads it again; the next cycle takes what it found.
    box.setVersionOutput(owncloud532);
    // The displayed text and the generation are read separately: this banner gives "unspecified"
    // here, yet the next cycle must use the form for 3 and later, even for a client found as
    // nextcloudcmd.
    QCOMPARE(box.callList(QStringLiteral("dbusVersionNumber")).value(1),
             QStringLiteral("unspecified"));
    QCOMPARE(box.callList(QStringLiteral("forceSync")).value(1), QStringLiteral("syncing"));
    // Compared without polling, so the client call has to be recorded by the time forceSync
    // replies.
    QCOMPARE(box.syncCalls().count(), 2);
    QCOMPARE(formOf(box.syncCalls().last()), QStringLiteral("owncloudcmd 3"));
}

void TestSyncTool::locatorOrder_data()
{
    QTest::addColumn<QStringList>("onPath");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("runs"); // under bin/, or empty when none can start
    const QString oc = QStringLiteral("owncloudcmd"), nc = QStringLiteral("nextcloudcmd");
    const QString ocLine = QStringLiteral("Using Local owncloudcmd Binary - Desktop");

    QTest::newRow("both") << QStringList { oc, nc } << ocLine << oc;
    QTest::newRow("owncloudcmd") << QStringList { oc } << ocLine << oc;
    QTest::newRow("nextcloudcmd") << QStringList { nc }
                                  << QStringLiteral("Using Local nextcloudcmd Binary - Desktop")
                                  << nc;
    // The log line names owncloudcmd even when neither client is found; only the empty last column
    // tells that nothing can run.
    QTest::newRow("neither") << QStringList() << ocLine << QString();
}

void TestSyncTool::locatorOrder()
{
    QFETCH(QStringList, onPath);
    QFETCH(QString, line);
    QFETCH(QString, runs);
    Sandbox box;
    if (onPath.contains(QLatin1String("nextcloudcmd")))
        box.addClientAs(QStringLiteral("nextcloudcmd"));
    if (!onPath.contains(QLatin1String("owncloudcmd")))
        box.setClientMissing();
    box.writeArmedSettings();
    const QString folder = box.makeFolder("f");
    box.writeDatabase(QStringLiteral("f.sqlite"), { { folder, "/f" } });
    box.start();
    QVERIFY(box.waitForReady());

    // At start-up and in the folder run alike.
    QVERIFY2(box.hasLinesInOrder({ QStringLiteral("Arm64"), line, QStringLiteral("Arm64"), line }),
             box.output().constData());
    // Exactly two lookups are logged, so an extra one between the probe and the run would fail
    // here.
    QCOMPARE(box.logLines().filter(QStringLiteral("Using ")).count(), 2);
    // Nothing could be started, so there are no recorded calls to compare. The failure has to show
    // up in the log of the folder run instead.
    if (runs.isEmpty()) {
        QVERIFY(box.clientCalls().isEmpty());
        QVERIFY(box.logLines().contains(
            quoted(folder)
            + QStringLiteral("  - Sync Failed: \"the sync client could not be started\"")));
        return;
    }
    const QString program = box.root() + QStringLiteral("/bin/") + runs;
    // The probe and the sync must both go to the same program, given by its full path.
    QCOMPARE(box.clientPrograms(), QStringList({ program, program }));
    QCOMPARE(box.syncCalls().count(), 1);
}

void TestSyncTool::clientChangedSinceStart()
{
    Sandbox box;
    box.addClientAs(QStringLiteral("nextcloudcmd"));
    box.setClientMissing();
    box.setVersionOutput(nextcloud3167);
    box.writeArmedSettings();
    box.writeDatabase(QStringLiteral("f.sqlite"), { { box.makeFolder("f"), "/f" } });
    box.start();
    QVERIFY(box.waitForReady());
    // value(0) gives an empty list if no sync was recorded. formOf reads that as "owncloudcmd 3",
    // so the comparison fails instead of the test crashing.
    QCOMPARE(formOf(box.syncCalls().value(0)), QStringLiteral("nextcloudcmd"));

    // owncloudcmd 5 installed since: the run that picks it asks it first.
    box.addClientAs(QStringLiteral("owncloudcmd"));
    box.setVersionOutput(owncloud532);
    QCOMPARE(box.callList(QStringLiteral("forceSync")).value(1), QStringLiteral("syncing"));
    QCOMPARE(box.syncCalls().count(), 2);
    QCOMPARE(formOf(box.syncCalls().last()), QStringLiteral("owncloudcmd 3"));
    const QString oc = box.root() + QStringLiteral("/bin/owncloudcmd");
    // Start-up made the first two calls, a probe and a sync through nextcloudcmd. Skipping them
    // leaves the pair made by forceSync.
    QCOMPARE(box.clientPrograms().mid(2), QStringList({ oc, oc }));
    // The third call overall is the new client's probe. It has to precede the sync, because the
    // generation remembered from nextcloudcmd would give the wrong form.
    QCOMPARE(box.clientCalls().value(2), QStringList { QStringLiteral("--version") });
    // Only the start-up probe writes the version key.
    QCOMPARE(box.setting(QStringLiteral("owncloudcmdVersion")).toString(),
             QStringLiteral("Nextcloud version 3.16.7-1"));
}

QTEST_GUILESS_MAIN(TestSyncTool)
#include "tst_synctool.moc"
