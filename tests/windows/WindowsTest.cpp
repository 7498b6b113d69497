// What differs on Windows, checked on Windows itself (under wine in the test command): the file
// layer over the wide-character API, paths with drive letters and backslashes, the lock, the
// settings in the registry where QSettings keeps them, Ctrl+C through the console, and the
// console tool as a user runs it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/ConsoleHost.h"
#include "cli/ConsoleWin.h"
#include "core/FileIo.h"
#include "core/ImageLock.h"
#include "core/QuietHost.h"
#include "core/Path.h"
#include "core/RegistrySettingsStore.h"
#include "core/SafeRewrite.h"
#include "core/Settings.h"
#include "core/WinText.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A fresh folder of this test under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static int serial = 0;
    path_ = fs::temp_directory_path() /
            (L"corvane-win-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(++serial));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(path_, ec))
      ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(path_, ec);
  }
  // `name` (UTF-8) in this folder, as a UTF-8 path.
  std::string operator/(const std::string& name) const {
    return Utf8FromWide(path_.wstring()) + "\\" + name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadAll(const std::string& utf8Path) {
  std::ifstream in(fs::path(WideFromUtf8(utf8Path)), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& utf8Path, const std::string& data) {
  std::ofstream out(fs::path(WideFromUtf8(utf8Path)), std::ios::binary);
  out << data;
}

// --- the file layer ---

TEST(WinFiles, AFileOpenForReadingCanBeReplacedByRenameAndKeepsItsOldContents) {
  TempDir dir;
  FileSystem& fs = SystemFiles();
  WriteAll(dir / "GAME.V64", "old contents");
  WriteAll(dir / "CV.GAME.V64.ABCDEF.TMP", "new contents");
  ReadOnlyFile reader;
  ASSERT_TRUE(reader.Open(dir / "GAME.V64"));
  ASSERT_EQ(fs.Rename(dir / "CV.GAME.V64.ABCDEF.TMP", dir / "GAME.V64"), 0) << errno;
  EXPECT_EQ(ReadAll(dir / "GAME.V64"), "new contents");
  char buf[32] = {};
  EXPECT_EQ(reader.ReadAt(0, buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "old");
  EXPECT_FALSE(fs::exists(WideFromUtf8(dir / "CV.GAME.V64.ABCDEF.TMP")));
}

TEST(WinFiles, ARenameReplacesAReadOnlyFileAsOnPosixAndAFailedOneLeavesItReadOnly) {
  TempDir dir;
  FileSystem& fs = SystemFiles();
  WriteAll(dir / "GAME.V64", "old");
  WriteAll(dir / "NEW.TMP", "new");
  ASSERT_EQ(fs.Chmod(dir / "GAME.V64", 0444), 0);
  ASSERT_EQ(fs.Rename(dir / "NEW.TMP", dir / "GAME.V64"), 0) << errno;
  EXPECT_EQ(ReadAll(dir / "GAME.V64"), "new");
  struct stat st {};
  ASSERT_EQ(fs.Stat(dir / "GAME.V64", &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0) << "the new contents are the user's, writable";

  ASSERT_EQ(fs.Chmod(dir / "GAME.V64", 0444), 0);
  EXPECT_EQ(fs.Rename(dir / "MISSING.TMP", dir / "GAME.V64"), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(fs.Stat(dir / "GAME.V64", &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0) << "a failed rename left the old file writable";
  EXPECT_EQ(ReadAll(dir / "GAME.V64"), "new");
}

TEST(WinFiles, WritesReachTheFileAndFsyncFlushesThem) {
  TempDir dir;
  FileSystem& fs = SystemFiles();
  int fd = CreateForWrite(fs, dir / "OUT.V64");
  ASSERT_GE(fd, 0);
  const std::string data(100000, '\x5A');
  ASSERT_TRUE(WriteFully(fs, fd, data.data(), data.size()));
  EXPECT_EQ(fs.Fsync(fd), 0) << "FlushFileBuffers on a file open for writing";
  EXPECT_EQ(fs.Close(fd), 0);
  EXPECT_EQ(ReadAll(dir / "OUT.V64"), data);
}

TEST(WinFiles, PositionedReadsAndWritesLeaveThePositionWhereItWas) {
  TempDir dir;
  FileSystem& fs = SystemFiles();
  WriteAll(dir / "GAME.V64", "0123456789");
  int fd = OpenForUpdate(fs, dir / "GAME.V64");
  ASSERT_GE(fd, 0);
  char two[2];
  ASSERT_EQ(fs.Read(fd, two, 2), 2);
  char at[3];
  EXPECT_EQ(fs.ReadAt(fd, at, 3, 6), 3);
  EXPECT_EQ(std::string(at, 3), "678");
  EXPECT_EQ(fs.WriteAt(fd, "ab", 2, 8), 2);
  ASSERT_EQ(fs.Read(fd, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "23") << "the stream position moved";
  EXPECT_EQ(fs.Truncate(fd, 9), 0);
  ASSERT_EQ(fs.Read(fd, two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "45");
  fs.Close(fd);
  EXPECT_EQ(ReadAll(dir / "GAME.V64"), "01234567a");
}

TEST(WinFiles, Utf8NamesReachTheDiskAsTheirUnicodeCharacters) {
  TempDir dir;
  FileSystem& fs = SystemFiles();
  const std::string name = "Caf\xC3\xA9 \xE3\x82\xBC\xE3\x83\xAB\xE3\x83\x80.v64";  // Café ゼルダ
  int fd = CreateForWrite(fs, dir / name);
  ASSERT_GE(fd, 0) << errno;
  ASSERT_TRUE(WriteFully(fs, fd, "x", 1));
  fs.Close(fd);
  EXPECT_TRUE(fs::exists(dir.path() / L"Caf\u00E9 \u30BC\u30EB\u30C0.v64"));
  EXPECT_TRUE(IsRegularFile(dir / name));
  ReadOnlyFile f;
  EXPECT_TRUE(f.Open(dir / name));
  f.Close();
  ASSERT_EQ(fs.Rename(dir / name, dir / (name + ".BAK")), 0);
  EXPECT_TRUE(ForceRemove(fs, dir / (name + ".BAK")));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WinFiles, OpeningAFolderOrAMissingFileFailsWithTheRightCause) {
  TempDir dir;
  ReadOnlyFile f;
  EXPECT_FALSE(f.Open(Utf8FromWide(dir.path().wstring())));
  EXPECT_EQ(errno, EINVAL) << "a folder is not a regular file";
  EXPECT_FALSE(f.Open(dir / "MISSING.V64"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(OpenForUpdate(SystemFiles(), dir / "MISSING.V64"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(CreateForWrite(SystemFiles(), Utf8FromWide(dir.path().wstring())), -1);
  EXPECT_EQ(errno, EISDIR);
}

TEST(WinFiles, ReadOnlyIsTheOwnersWriteBitAndForceRemoveDeletesSuchAFile) {
  TempDir dir;
  FileSystem& fs = SystemFiles();
  WriteAll(dir / "GAME.V64", "x");
  ASSERT_EQ(fs.Chmod(dir / "GAME.V64", 0444), 0);
  struct stat st {};
  ASSERT_EQ(fs.Stat(dir / "GAME.V64", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & S_IWUSR, 0);
  EXPECT_EQ(fs.Unlink(dir / "GAME.V64"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_TRUE(ForceRemove(fs, dir / "GAME.V64"));
  EXPECT_FALSE(fs::exists(WideFromUtf8(dir / "GAME.V64")));
}

TEST(WinFiles, HardLinksAreCountedAndMakeTempMakesNewNamesWithTheirSuffix) {
  TempDir dir;
  FileSystem& fs = SystemFiles();
  WriteAll(dir / "GAME.V64", "x");
  ASSERT_EQ(fs.Link(dir / "GAME.V64", dir / "SECOND.V64"), 0);
  struct stat st {};
  ASSERT_EQ(fs.Lstat(dir / "GAME.V64", &st), 0);
  EXPECT_EQ(st.st_nlink, 2);
  EXPECT_EQ(fs.Link(dir / "GAME.V64", dir / "SECOND.V64"), -1);
  EXPECT_EQ(errno, EEXIST);

  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    std::string pattern = dir / "CV.GAME.V64.XXXXXX.TMP";
    int fd = fs.MakeTemp(&pattern, 4);
    ASSERT_GE(fd, 0);
    fs.Close(fd);
    EXPECT_EQ(pattern.size(), (dir / "CV.GAME.V64.XXXXXX.TMP").size());
    EXPECT_EQ(pattern.substr(pattern.size() - 4), ".TMP");
    EXPECT_EQ(pattern.find("XXXXXX"), std::string::npos);
    EXPECT_TRUE(IsRegularFile(pattern));
    names.push_back(pattern);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
}

// --- paths ---

struct PathCase {
  const char* path;
  const char* name;
  const char* dir;
};

TEST(WinPaths, DriveLettersAndBothSeparatorsSplitAsWindowsReadsThem) {
  const PathCase cases[] = {
      {"C:\\ROMS\\GAME.V64", "GAME.V64", "C:\\ROMS"},
      {"C:\\GAME.V64", "GAME.V64", "C:\\"},
      {"C:/roms/game.v64", "game.v64", "C:/roms"},
      {"D:GAME.V64", "GAME.V64", "D:"},
      {"\\\\server\\share\\GAME.V64", "GAME.V64", "\\\\server\\share"},
      {"GAME.V64", "GAME.V64", "."},
      {"C:\\ROMS.D\\GAME", "GAME", "C:\\ROMS.D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
    EXPECT_EQ(DirectoryOf(c.path), c.dir) << c.path;
  }
  EXPECT_EQ(ExtensionOf("C:\\ROMS.D\\GAME"), "");
  EXPECT_EQ(WithExtension("C:\\ROMS\\GAME.V64", "Z64"), "C:\\ROMS\\GAME.Z64");
  EXPECT_EQ(JoinPath("C:\\", "GAME.V64"), "C:\\GAME.V64");
  EXPECT_EQ(JoinPath("C:\\ROMS", "GAME.V64"), "C:\\ROMS\\GAME.V64");
  EXPECT_EQ(JoinPath("C:/ROMS/", "GAME.V64"), "C:/ROMS/GAME.V64");
  EXPECT_EQ(JoinPath("D:", "GAME.V64"), "D:GAME.V64");
}

TEST(WinPaths, BackupNamesAreKnownByTheExtensionOfTheFileNotOfItsFolder) {
  EXPECT_TRUE(IsBackupPath("C:\\ROMS\\GAME.BAK"));
  EXPECT_TRUE(IsBackupPath("c:/roms/game.bak"));
  EXPECT_TRUE(IsBackupPath("C:GAME.Bak"));
  EXPECT_FALSE(IsBackupPath("C:\\ROMS.BAK\\GAME.V64"));
  EXPECT_FALSE(IsBackupPath("C:\\ROMS.BAK\\GAME"));
  EXPECT_EQ(BackupPathFor("C:\\ROMS\\GAME.V64"), "C:\\ROMS\\GAME.BAK");
}

TEST(WinSettings, TheStartFolderDefaultsToTheRootOfDriveC) {
  EXPECT_EQ(DefaultDirDefault(), "C:\\");
  EXPECT_EQ(Settings().DefaultDir, "C:\\");
}

// --- the lock ---

TEST(WinLock, ASecondLockOnTheSameImageIsRefusedWhateverTheCaseOfItsName) {
  TempDir dir;
  WriteAll(dir / "GAME.V64", "x");
  ImageLock first, second;
  std::string why;
  ASSERT_TRUE(first.Acquire(dir / "GAME.V64", &why)) << why;
  EXPECT_FALSE(second.Acquire(dir / "game.v64", &why));
  EXPECT_EQ(why, "game.v64 is being changed by another Corvane run.");
  first.Release();
  EXPECT_TRUE(second.Acquire(dir / "game.v64", &why)) << why;
}

// A second run's lock is a sharing violation; a lock file that cannot be opened for another
// reason (access denied: here a folder in its place) is no other run: the cause is said.
TEST(WinLock, OnlyASharingViolationIsAnotherRunsLock) {
  TempDir dir;
  WriteAll(dir / "GAME.V64", "x");
  std::string why;
  const std::string lockFile = LockFileFor(dir / "GAME.V64", &why);
  ASSERT_FALSE(lockFile.empty()) << why;
  ASSERT_TRUE(::CreateDirectoryW(WideFromUtf8(lockFile).c_str(), nullptr));
  ImageLock lock;
  EXPECT_FALSE(lock.Acquire(dir / "GAME.V64", &why));
  EXPECT_EQ(why, "no lock can be made for GAME.V64: permission denied");
  ::RemoveDirectoryW(WideFromUtf8(lockFile).c_str());
  EXPECT_TRUE(lock.Acquire(dir / "GAME.V64", &why)) << why;
}

// Bytes that are not UTF-8 in a name are refused, never read as another name (U+FFFD).
TEST(WinFiles, ANameThatIsNotUtf8IsRefusedNotTakenForAnother) {
  TempDir dir;
  FileSystem& fs = SystemFiles();
  WriteAll(dir / "GAME\xEF\xBF\xBD.V64", "the file named with U+FFFD");
  const std::string bad = dir / "GAME\xFF.V64";
  struct stat st {};
  EXPECT_EQ(fs.Open(bad, O_RDONLY), -1);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(fs.Stat(bad, &st), -1);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(fs.Unlink(bad), -1);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(fs.Rename(dir / "GAME\xEF\xBF\xBD.V64", bad), -1);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(PlainReason(EILSEQ), "the name is not valid UTF-8");
  EXPECT_EQ(ReadAll(dir / "GAME\xEF\xBF\xBD.V64"), "the file named with U+FFFD");
}

// ReplaceFileW's documented failures, injected through the seam: at every moment one whole
// version is under a name, and the message gives it.
class HalfwayReplace : public FileSystem {
 public:
  unsigned long replaceError = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
  bool nothingMoves = false;  // the renames that would finish or undo it fail too
  bool WinRename(const std::wstring& from, const std::wstring& to, unsigned long* error) override {
    if (nothingMoves || ::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
      *error = ERROR_SHARING_VIOLATION;  // another program holds `to` open
      return false;
    }
    return FileSystem::WinRename(from, to, error);
  }
  bool WinReplace(const std::wstring& to, const std::wstring&, const std::wstring& backup,
                  unsigned long* error) override {
    // As the system leaves things: with a backup name the replaced file has moved there for
    // ..._2, and nothing has moved for the other two.
    if (replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) ::MoveFileW(to.c_str(), backup.c_str());
    *error = replaceError;
    return false;
  }
};

TEST(WinFiles, AReplaceThatWindowsStopsHalfWayNeverLeavesNeitherVersion) {
  struct Case {
    unsigned long error;
    bool nothingMoves;
    int result;
    const char* image;  // what GAME.V64 holds afterwards ("" for no such file)
  };
  const Case cases[] = {
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, false, 0, "new"},  // finished by a rename
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, -1, ""},     // both kept, under their names
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT, false, -1, "old"},
      {ERROR_UNABLE_TO_REMOVE_REPLACED, false, -1, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + (c.nothingMoves ? ", nothing moves" : ""));
    TempDir dir;
    HalfwayReplace fs;
    fs.replaceError = c.error;
    fs.nothingMoves = c.nothingMoves;
    const std::string image = dir / "GAME.V64", temp = dir / "CV.GAME.V64.AbC123.TMP";
    WriteAll(image, "old");
    WriteAll(temp, "new");
    EXPECT_EQ(fs.Rename(temp, image), c.result);
    const std::string aside = dir / "CV.GAME.V64.AbC123.OLD";
    EXPECT_EQ(ReplacedNameFor(temp), aside);
    if (*c.image) {
      EXPECT_EQ(ReadAll(image), c.image);
      EXPECT_FALSE(fs::exists(WideFromUtf8(aside)));
      EXPECT_EQ(fs::exists(WideFromUtf8(temp)), c.result != 0);
    } else {
      EXPECT_FALSE(fs::exists(WideFromUtf8(image)));
      EXPECT_EQ(ReadAll(aside), "old");
      EXPECT_EQ(ReadAll(temp), "new");
    }
  }

  // The rewrite says where both are.
  TempDir dir;
  HalfwayReplace fs;
  fs.nothingMoves = true;
  const std::string image = dir / "GAME.V64";
  WriteAll(image, "old");
  QuietHost host;
  CommandContext ctx(host, Settings{}, fs);
  Replacement next(ctx);
  ASSERT_TRUE(next.Create(image).IsDone());
  const std::string temp = next.TempPath();
  ASSERT_TRUE(WriteFully(fs, next.fd(), "new", 3));
  const Outcome o = next.Commit(image, false);
  EXPECT_TRUE(o.IsFailed());
  const std::string aside = ReplacedNameFor(temp);
  EXPECT_EQ(o.reason, "Error Writing Output File\nGAME.V64: " + PlainReason(EIO) +
                          "\nThe original is kept as " + FileNameOf(aside) +
                          ", the new contents as " + FileNameOf(temp) + ".");
  EXPECT_EQ(ReadAll(aside), "old");
  EXPECT_EQ(ReadAll(temp), "new");
}

// --- the registry ---

class WinRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = "Software\\PELTRIX\\CorvaneTest" + std::to_string(::GetCurrentProcessId());
  }
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, WideFromUtf8(key_).c_str());
  }
  // The raw value as another program (QSettings, regedit) sees it.
  DWORD TypeOf(const std::string& name, std::wstring* text = nullptr, DWORD* number = nullptr) {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUtf8(key_ + "\\Initialization").c_str(), 0,
                        KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
      return REG_NONE;
    BYTE data[1024] = {};
    DWORD type = REG_NONE, size = sizeof data - 2;
    ::RegQueryValueExW(h, WideFromUtf8(name).c_str(), nullptr, &type, data, &size);
    ::RegCloseKey(h);
    if (text) *text = reinterpret_cast<wchar_t*>(data);
    if (number) *number = *reinterpret_cast<DWORD*>(data);
    return type;
  }
  void SetRaw(const std::string& name, DWORD type, const void* data, DWORD size) {
    HKEY h = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, WideFromUtf8(key_ + "\\Initialization").c_str(),
                                0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(h, WideFromUtf8(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(h);
  }
  std::string key_;
};

TEST_F(WinRegistry, TheEightSettingsAreWrittenWhereQSettingsKeepsThemAndReadBack) {
  EXPECT_EQ(RegistrySettingsStore().Location(), "HKEY_CURRENT_USER\\Software\\PELTRIX\\Corvane");
  RegistrySettingsStore store(key_);
  Settings s;
  s.OutPort = 0x278;
  s.DefaultDir = "D:\\Roms \xC3\xA9";
  s.CompressionLevel = 9;
  s.CreateBackups = 0;
  s.OnTheFly = 0;
  s.New_BIOS = -5;
  s.FinishedSound = "C:\\Sounds\\done.wav";
  s.BIOSCODE = 4;
  SaveSettings(store, s);
  EXPECT_TRUE(store.ok()) << store.LastError();

  DWORD number = 0;
  std::wstring text;
  EXPECT_EQ(TypeOf("OutPort", nullptr, &number), static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number, 0x278u);
  EXPECT_EQ(TypeOf("New_BIOS", nullptr, &number), static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number, 0xFFFFFFFBu);
  EXPECT_EQ(TypeOf("DefaultDir", &text), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(text, L"D:\\Roms \u00E9");

  RegistrySettingsStore again(key_);
  Settings back = LoadSettings(again);
  EXPECT_EQ(back.OutPort, 0x278);
  EXPECT_EQ(back.DefaultDir, "D:\\Roms \xC3\xA9");
  EXPECT_EQ(back.CompressionLevel, 9);
  EXPECT_EQ(back.CreateBackups, 0);
  EXPECT_EQ(back.OnTheFly, 0);
  EXPECT_EQ(back.New_BIOS, -5);
  EXPECT_EQ(back.FinishedSound, "C:\\Sounds\\done.wav");
  EXPECT_EQ(back.BIOSCODE, 4);
}

TEST_F(WinRegistry, ValuesAreReadAsQSettingsWouldHaveWrittenOrReadThem) {
  RegistrySettingsStore store(key_);
  // An integer the desktop stored as text, and one as text with a hexadecimal prefix.
  const wchar_t level[] = L" 7 ", port[] = L"0x3BC", bad[] = L"12abc";
  SetRaw("CompressionLevel", REG_SZ, level, sizeof level);
  SetRaw("OutPort", REG_SZ, port, sizeof port);
  SetRaw("BIOSCODE", REG_SZ, bad, sizeof bad);
  EXPECT_EQ(store.GetInt("Initialization", "CompressionLevel", 6), 7);
  EXPECT_EQ(store.GetInt("Initialization", "OutPort", 888), 0x3BC);
  EXPECT_EQ(store.GetInt("Initialization", "BIOSCODE", 2), 2) << "not a number: the default";
  EXPECT_EQ(store.GetInt("Initialization", "Missing", 42), 42);
  EXPECT_EQ(store.GetString("Initialization", "Missing", "NONE"), "NONE");
  DWORD dword = 5;
  SetRaw("Width", REG_DWORD, &dword, sizeof dword);
  EXPECT_EQ(store.GetString("Initialization", "Width", ""), "5");

  // A text beginning with "@" is written as QSettings escapes it, and read back unescaped.
  store.WriteString("Initialization", "FinishedSound", "@home.wav");
  std::wstring text;
  EXPECT_EQ(TypeOf("FinishedSound", &text), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(text, L"@@home.wav");
  EXPECT_EQ(store.GetString("Initialization", "FinishedSound", "NONE"), "@home.wav");
}

// --- Ctrl+C ---

// Wine gives a program started without a terminal no console to raise the event on, so the
// handler is called as the system calls it.
TEST(WinConsole, CtrlCReachesTheToolAsItsInterruptAndCloseEndsItAsUsual) {
  cli::ConsoleHost::InstallInterruptHandler();
  ASSERT_FALSE(cli::ConsoleHost::Interrupted());
  EXPECT_FALSE(cli::DeliverConsoleControl(CTRL_CLOSE_EVENT));
  EXPECT_FALSE(cli::ConsoleHost::Interrupted());
  EXPECT_TRUE(cli::DeliverConsoleControl(CTRL_C_EVENT)) << "handled: the process goes on";
  EXPECT_TRUE(cli::ConsoleHost::Interrupted());
  EXPECT_TRUE(cli::ConsoleHost().StopRequested());
  // A second press with nothing to cancel would end this process: not tried here.
}

// --- the console tool, run as a user runs it ---

struct ToolRun {
  DWORD exitCode = 0;
  std::string out, err;
};

std::string ReadPipe(HANDLE h) {
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  return text;
}

// Runs the built corvane-cli.exe with `args` (UTF-8, each quoted) in `cwd`.
ToolRun RunTool(const std::vector<std::string>& args, const fs::path& cwd) {
  std::wstring line = L"\"" + WideFromUtf8(CORVANE_CLI_EXE) + L"\"";
  for (const auto& a : args) line += L" \"" + WideFromUtf8(a) + L"\"";
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  ::CreatePipe(&outRead, &outWrite, &sa, 0);
  ::CreatePipe(&errRead, &errWrite, &sa, 0);
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  ToolRun run;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        cwd.wstring().c_str(), &si, &pi)) {
    run.exitCode = 999;
    return run;
  }
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  run.out = ReadPipe(outRead);  // small outputs: stderr's pipe cannot fill meanwhile
  run.err = ReadPipe(errRead);
  // Standard output and error are text streams: each line ends in CR LF on Windows.
  for (std::string* text : {&run.out, &run.err}) std::erase(*text, '\r');
  ::WaitForSingleObject(pi.hProcess, 60000);
  ::GetExitCodeProcess(pi.hProcess, &run.exitCode);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  return run;
}

// A small V64-order image: the signature, a title, zeros.
std::string SmallImage() {
  std::string image(262144, '\0');
  const unsigned char sig[] = {0x37, 0x80, 0x40, 0x12};
  for (int i = 0; i < 4; ++i) image[i] = static_cast<char>(sig[i]);
  return image;
}

TEST(WinTool, TransfersAreRefusedWithTheReasonExceptToTheSimulatedUnit) {
  TempDir dir;
  WriteAll(dir / "GAME.V64", SmallImage());
  const char* reason =
      "Send and Receive are disabled on Windows NT, which allows no direct port access.\n"
      "Use --port virtual:DIR for the simulated unit.";
  for (const char* port : {"0x378", "0x1BC"}) {
    ToolRun send = RunTool({"send", "--port", port, "GAME.V64"}, dir.path());
    EXPECT_EQ(send.exitCode, 1u) << port;
    EXPECT_NE(send.err.find(reason), std::string::npos) << send.err;
    EXPECT_EQ(send.err.find("Getting Sync"), std::string::npos) << "the link was entered";
  }
  ToolRun receive = RunTool({"receive", "--port", "0x378", "--size", "64", "OUT.V64"}, dir.path());
  EXPECT_EQ(receive.exitCode, 1u);
  EXPECT_NE(receive.err.find(reason), std::string::npos) << receive.err;
  EXPECT_FALSE(fs::exists(dir.path() / L"OUT.V64"));

  fs::create_directories(dir.path() / L"unit");
  ToolRun virt = RunTool({"send", "--port", "virtual:unit", "GAME.V64"}, dir.path());
  EXPECT_EQ(virt.exitCode, 0u) << virt.err;
  EXPECT_TRUE(ReadAll(Utf8FromWide((dir.path() / L"unit" / L"GAME.V64").wstring())) == SmallImage());
}

TEST(WinTool, Utf8FileNamesGoInByTheCommandLineAndComeOutAsUtf8) {
  TempDir dir;
  const std::string name = "Caf\xC3\xA9 \xE3\x82\xBC\xE3\x83\xAB\xE3\x83\x80.v64";
  WriteAll(dir / name, SmallImage());
  ToolRun info = RunTool({"info", name}, dir.path());
  EXPECT_EQ(info.exitCode, 0u) << info.err;
  EXPECT_NE(info.out.find("Path: " + name + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Kind: Image"), std::string::npos);

  ToolRun flip = RunTool({"flip", "--backup", name}, dir.path());
  EXPECT_EQ(flip.exitCode, 0u) << flip.err;
  EXPECT_EQ(ReadAll(dir / name).substr(0, 4), "\x80\x37\x12\x40");
  const std::string backup = "Caf\xC3\xA9 \xE3\x82\xBC\xE3\x83\xAB\xE3\x83\x80.BAK";
  EXPECT_TRUE(ReadAll(dir / backup) == SmallImage());

  // A backup, named with its drive and backslashes, is refused and left as it is.
  ToolRun again = RunTool({"flip", dir / backup}, dir.path());
  EXPECT_EQ(again.exitCode, 1u);
  EXPECT_TRUE(ReadAll(dir / backup) == SmallImage());
}

TEST(WinTool, TheSettingsCommandStoresInTheRegistry) {
  TempDir dir;
  ToolRun set = RunTool({"settings", "CompressionLevel", "3"}, dir.path());
  ASSERT_EQ(set.exitCode, 0u) << set.err;
  RegistrySettingsStore store;
  EXPECT_EQ(store.GetInt("Initialization", "CompressionLevel", 6), 3);
  store.WriteInt("Initialization", "CompressionLevel", 6);
  ToolRun get = RunTool({"settings", "DefaultDir"}, dir.path());
  EXPECT_EQ(get.out, "C:\\\n");
}

}  // namespace
}  // namespace corvane
