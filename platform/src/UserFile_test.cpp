// Files a user names on a command line: only regular files within the cap
// are read; pipes, folders and links to them are refused without being
// opened, so an endless source never holds the reader.
#include "platform/testing/UserFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace ocq::platform;

namespace {

TEST(UserFileTest, ReadsARegularFileWithinItsCapAndRefusesEverythingElse) {
    // The process id keeps concurrent runs from sharing a folder.
    const std::string dir = ::testing::TempDir() + "userfile_" + std::to_string(::getpid());
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
    const std::string file = dir + "/file", fifo = dir + "/fifo", link = dir + "/link", sparse = dir + "/sparse";
    std::ofstream(file) << "twelve bytes";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // The relative target resolves inside the link's own folder, so following the link reaches the
    // pipe.
    ASSERT_EQ(0, ::symlink("fifo", link.c_str()));
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extends the file to 2097153 bytes without writing data, one more than the 2 MB cap it is
    // tried against.
    ASSERT_EQ(0, ::ftruncate(fd, (2 << 20) + 1));
    ::close(fd);

    std::string bytes, error;
    // Twelve bytes against a cap of 12 must pass; the first refused row lowers the cap to 11.
    EXPECT_TRUE(ReadUserFile(file, 12, "a test file", &bytes, &error)) << error;
    EXPECT_EQ("twelve bytes", bytes);
    const struct {
        std::string path;
        uint64_t cap;
        std::string message;
    } kRefused[] = {
        {file, 11, file + ": larger than the 11 bytes a test file may have"},
        {sparse, 2 << 20, sparse + ": larger than the 2 MB a test file may have"},
        {fifo, 1 << 20, fifo + ": not a regular file"},
        {link, 1 << 20, link + ": not a regular file"},
        {dir, 1 << 20, dir + ": not a regular file"},
        {dir + "/none", 1 << 20, "cannot open " + dir + "/none"},
    };
    // The pipe has no writer, so a plain blocking open of it would hang the test here.
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.path);
        bytes = "kept?";
        EXPECT_FALSE(ReadUserFile(c.path, c.cap, "a test file", &bytes, &error));
        EXPECT_EQ(c.message, error);
    }
    struct stat info {};
    // Uses lstat so that the entry itself is examined, not something it might point to.
    ASSERT_EQ(0, ::lstat(fifo.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe is left as it was";
    // The entries go first because rmdir removes only an empty folder.
    for (const std::string& name : {file, fifo, link, sparse}) std::remove(name.c_str());
    ::rmdir(dir.c_str());
}

} // namespace
