/*
 * A gtest fixture that builds a database in a fresh temporary directory through CreateDatabase and
 * then opens its own connection to check the result. TestFolder maps each database name to
 * <dir>/<name>.db and answers CreateDatabase's exists, create, open and drop calls on that
 * directory. Its two public fields let a test change what happens: failExists makes exists throw,
 * and beforeScript gets each connection that open hands out. SchemaTest::SetUp creates the
 * directory and sends the log there, create() runs the installation, and TearDown closes the
 * connection before it deletes the directory.
 */
#pragma once
// A temporary server-instance folder and a database created in it by the real
// installation script.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/startup/database_creation.h"

namespace schema_test {

namespace fs = std::filesystem;
using tarvolen::core::db::Connection;

// mkdtemp writes the unique name into tmpl's own buffer, so the returned path is the directory it
// actually made; it throws rather than return an empty path.
inline fs::path makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarvolen_schema_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// The folder that holds the database files: <dir>/<name>.db.
class TestFolder : public tarvolen::core::startup::DatabaseFolder {
  public:
    explicit TestFolder(fs::path dir) : dir_(std::move(dir)) {}
    fs::path file(const std::string& name) const { return dir_ / (name + ".db"); }

    bool exists(const std::string& name) override {
        if (failExists) throw std::runtime_error("folder not readable");
        return fs::exists(file(name));
    }
    void create(const std::string& name) override {
        // O_EXCL makes the call fail when the file already exists, so a second create of one name
        // throws instead of reusing the old file.
        int fd = ::open(file(name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd < 0) throw std::runtime_error("exclusive create failed");
        ::close(fd);
    }
    std::unique_ptr<Connection> open(const std::string& name) override {
        auto conn = Connection::open(file(name).string());
        if (beforeScript) beforeScript(*conn);
        return conn;
    }
    void drop(const std::string& name) override {
        // SQLite's write-ahead log and shared-memory side files are removed along with the main
        // file; fs::remove does not treat a missing file as an error.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file(name).string() + suffix);
    }

    bool failExists = false;
    // Runs on the new file's connection before the script: lets a test make a block fail.
    std::function<void(Connection&)> beforeScript;

  private:
    fs::path dir_;
};

inline tarvolen::core::startup::CreationSettings settings(const char* startConfiguration = "2",
                                                          bool skipDrop = false) {
    tarvolen::core::startup::CreationSettings s;
    s.dbusr = "tarvolen";
    s.ntusername = "tester";
    s.startConfiguration = startConfiguration;
    s.skipDropDatabase = skipDrop;
    return s;
}

class SchemaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir();
        logFile = dir / "LogTarvolen.txt";
        tarvolen::core::OpenLog(logFile);
    }
    void TearDown() override {
        // The connection is closed first so that its files are no longer open when the directory
        // is deleted.
        db.reset();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing during teardown.
        fs::remove_all(dir, ec);
    }
    // Creates the database with the given start configuration and opens it.
    Connection& create(const char* startConfiguration = "2") {
        TestFolder folder(dir);
        // EXPECT rather than ASSERT: a failed creation is reported and the method still goes on to
        // open the file.
        EXPECT_EQ(tarvolen::core::startup::CreateDatabase(folder, "TarvolenDB", settings(startConfiguration)),
                  1);
        db = Connection::open(folder.file("TarvolenDB").string());
        return *db;
    }
    std::string log() const {
        std::ifstream in(logFile);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Yields -1 when the query returns no value.
    int64_t count(const std::string& sql) { return db->queryInt(sql).value_or(-1); }

    fs::path dir;
    fs::path logFile;
    std::unique_ptr<Connection> db;
};

}  // namespace schema_test
