#include "control/io/qsettings_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvnt::io {
namespace {

class QSettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void writeFile(const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QByteArray readFile() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString path = dir.filePath("KVNT_B2/kvnt-host.conf");
};

// What a hand-edited or foreign file can hold, and what the store makes of it. Turning the text into a
// list position is the caller's business; here only "is it text, and which".
TEST_F(QSettingsStoreTest, OnlyPlainTextCounts) {
    struct Case {
        const char* line; // the line in [General], as it stands in the file
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"Modbus_id=7", "7"},
        {"Modbus_id=75", "75"},
        {"Modbus_id=-1", "-1"},
        {"Modbus_id=-5", "-5"},
        {"Modbus_id=abc", "abc"},
        {"Modbus_id=", ""},
        {"Modbus_id=\" 12x\"", " 12x"},
        {"Modbus_id=@String(3)", "3"},
        // Not text: a serialised variant (a colour), a list, raw bytes, an invalid value.
        {"Modbus_id=\"@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\0\\0\\0\\0\\0\\0\\0\\0)\"", std::nullopt},
        {"Modbus_id=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x7)", std::nullopt},
        {"Modbus_id=1,2", std::nullopt},
        {"Modbus_id=@ByteArray(7)", std::nullopt},
        {"Modbus_id=@Invalid()", std::nullopt},
        {"Modbus_com=3", std::nullopt}, // another key: Modbus_id is missing
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A file of its own per case: Qt caches a file it has read by its size and time stamp.
        const QString casePath = dir.filePath(QString("case%1.conf").arg(++n));
        QFile file(casePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[General]\n") + c.line + "\n");
        file.close();
        const QSettingsStore store(casePath);
        EXPECT_EQ(store.text("Modbus_id"), c.text);
    }
}

TEST_F(QSettingsStoreTest, MissingFileGivesNothing) {
    const QSettingsStore store(path);
    EXPECT_EQ(store.text("Modbus_id"), std::nullopt);
    EXPECT_EQ(store.text("Ports/COM1"), std::nullopt);
}

TEST_F(QSettingsStoreTest, WritesTextThatAFreshStoreReadsBack) {
    {
        QSettingsStore store(path);
        EXPECT_TRUE(store.setText("Modbus_id", "5"));
        EXPECT_TRUE(store.setText("Modbus_com", "-1"));
        // Texts that QSettings would otherwise take for a list or a variant.
        EXPECT_TRUE(store.setText("Ports/COM2", "1,2"));
        EXPECT_TRUE(store.setText("Ports/COM3", "@Variant(x)"));
    }
    const QSettingsStore fresh(path);
    EXPECT_EQ(fresh.text("Modbus_id"), "5");
    EXPECT_EQ(fresh.text("Modbus_com"), "-1");
    EXPECT_EQ(fresh.text("Ports/COM2"), "1,2");
    EXPECT_EQ(fresh.text("Ports/COM3"), "@Variant(x)");
    const QByteArray file = readFile();
    EXPECT_TRUE(file.contains("[General]\nModbus_com=-1\nModbus_id=5\n")) << file.toStdString();
}

TEST_F(QSettingsStoreTest, KeepsWhatItDoesNotWrite) {
    ASSERT_TRUE(QDir().mkpath(dir.filePath("KVNT_B2")));
    writeFile(
        "[General]\nModbus_id=1\nModbus_com=0\nTheme=dark\n\n[Ports]\nCOM1=/dev/pts/7\nCOM4=/dev/ttyS0\n\n"
        "[Other]\nkey=value\n");
    QSettingsStore store(path);
    EXPECT_EQ(store.text("Ports/COM1"), "/dev/pts/7");
    ASSERT_TRUE(store.setText("Modbus_com", "2"));

    const QSettingsStore fresh(path);
    EXPECT_EQ(fresh.text("Modbus_com"), "2");
    EXPECT_EQ(fresh.text("Modbus_id"), "1");
    EXPECT_EQ(fresh.text("Theme"), "dark");
    EXPECT_EQ(fresh.text("Ports/COM1"), "/dev/pts/7");
    EXPECT_EQ(fresh.text("Ports/COM4"), "/dev/ttyS0");
    EXPECT_EQ(fresh.text("Other/key"), "value");
    EXPECT_TRUE(readFile().contains("[Ports]\nCOM1=/dev/pts/7\n"));
}

TEST_F(QSettingsStoreTest, SeesWhatAnotherWriterAddedLater) {
    QSettingsStore store(path);
    ASSERT_TRUE(store.setText("Modbus_id", "1"));
    QSettingsStore other(path);
    ASSERT_TRUE(other.setText("Ports/COM1", "/dev/pts/9"));
    EXPECT_EQ(store.text("Ports/COM1"), "/dev/pts/9");
}

TEST_F(QSettingsStoreTest, WriteThatCannotBeStoredFailsAndChangesNothing) {
    // The file's place is taken by a folder: nothing can be written there.
    ASSERT_TRUE(QDir().mkpath(path));
    QSettingsStore store(path);
    EXPECT_FALSE(store.setText("Modbus_id", "4"));
    EXPECT_EQ(store.text("Modbus_id"), std::nullopt) << "reports a value that was never stored";

    // Once the place is free again, writing works and the failed value does not come back with it.
    ASSERT_TRUE(QDir(path).removeRecursively());
    EXPECT_TRUE(store.setText("Modbus_com", "1"));
    const QSettingsStore fresh(path);
    EXPECT_EQ(fresh.text("Modbus_com"), "1");
    EXPECT_EQ(fresh.text("Modbus_id"), std::nullopt);
}

TEST_F(QSettingsStoreTest, SavedValueSurvivesTheProcessBeingKilled) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QSettingsStore store(path);
        const bool ok = store.setText("Modbus_com", "3");
        // Killed right after the write: no destructor, no exit handler, no flush of our own runs.
        ::kill(::getpid(), ok ? SIGKILL : SIGTERM);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL) << "the child's write failed";
    const QSettingsStore store(path);
    EXPECT_EQ(store.text("Modbus_com"), "3");
}

TEST(QSettingsStorePath, FollowsXdgConfigHome) {
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QString home = QDir::homePath();
    qputenv("XDG_CONFIG_HOME", "/tmp/kvnt-config");
    EXPECT_EQ(QSettingsStore().path(), "/tmp/kvnt-config/KVNT_B2/kvnt-host.conf");
    qputenv("XDG_CONFIG_HOME", "");
    EXPECT_EQ(QSettingsStore::defaultPath(), home + "/.config/KVNT_B2/kvnt-host.conf");
    qputenv("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(QSettingsStore::defaultPath(), home + "/.config/KVNT_B2/kvnt-host.conf");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(QSettingsStore::defaultPath(), home + "/.config/KVNT_B2/kvnt-host.conf");
    if (wasSet) qputenv("XDG_CONFIG_HOME", saved);
}

} // namespace
} // namespace kvnt::io
