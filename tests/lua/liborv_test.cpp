// The scripts' system library: utf8 (files, folders, processes, environment, sorting, case), zlib,
// uuid, and the command-line splitting behind execute and launch.

#include "lua/system_process.h"
#include "lua_test_support.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using luatest::CwdGuard;
using luatest::DebugCapture;
using luatest::EnvGuard;
using luatest::errorOf;
using luatest::eval;
using luatest::run;
using luatest::ScopedState;
using luatest::TempDir;

// Pushes the string with its explicit length, so zero bytes and multibyte names reach the script
// unchanged. Each test hands paths and texts to Lua through globals this way, so the script source
// never has to quote or escape them.
void setGlobal(lua_State* state, const char* name, const std::string& value)
{
    lua_pushlstring(state, value.data(), value.size());
    lua_setglobal(state, name);
}

// Reads the whole file in binary mode, so the bytes compare exactly with what the script wrote. A
// file that cannot be opened gives an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- Sorting and case ----

TEST(Utf8Text, LessIsTheNaturalOrder)
{
    ScopedState state;
    // Digit runs compare by value, so file2 comes before file10. Letters compare without case, so
    // "a" comes before "B". When two texts differ only in case, neither is less than the other. An
    // empty text comes before any other.
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"file2", "file10", true}, {"file10", "file2", false}, {"B", "a", false}, {"a", "B", true},
        {"abc", "ABC", false},     {"ABC", "abc", false},      {"", "x", true},   {"Preset 9", "preset 10", true},
    };
    for (const auto& c : cases) {
        setGlobal(state, "A", c.a);
        setGlobal(state, "B", c.b);
        // A and B are set as globals for each case, so the Lua expression stays the same whatever
        // the texts hold.
        EXPECT_EQ(eval(state, "utf8.less(A, B)"), c.less ? "true" : "false") << c.a << " < " << c.b;
    }
    // The Lua decimal escapes build the same two bytes as the hex escapes in the expected text.
    // Their first byte lies above every ASCII byte, so that word sorts last. Take2 falls between
    // take1 and take10 because the numbers compare by value and the capital T does not count.
    EXPECT_EQ(eval(state, "(function() local t = {'take10', 'Take2', 'take1', '\\195\\164', 'b'}; utf8.sort(t); "
                          "return table.concat(t, ' ') end)()"),
              "b take1 Take2 take10 \xC3\xA4");
}

// Only ASCII letters change case; digits, spaces and multibyte sequences pass through byte for
// byte. The method call through the string metatable shows that the replaced string.lower is
// reached that way too.
TEST(Utf8Text, UpperAndLowerMapAsciiAndKeepMultibyteCharacters)
{
    ScopedState state;
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"utf8.upper('Stra\\195\\159e \\195\\164b 1x')", "STRA\xC3\x9F" "E \xC3\xA4" "B 1X"},
        {"utf8.lower('\\195\\132RGER ABC')", "\xC3\x84rger abc"},
        {"string.upper('cut\\0here')", "CUT"},  // the text ends at the first zero byte
        {"('mixed Case'):lower()", "mixed case"},
        {"utf8.upper('')", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(state, c.call), c.result) << c.call;
}

// ---- Files ----

TEST(Utf8Files, OpenReadsAndWritesMultibyteNamesAsIoOpenFiles)
{
    ScopedState state;
    TempDir dir;
    // The file name mixes two-byte and three-byte sequences, so opening it checks that multibyte
    // paths reach the file system intact.
    const std::string path = dir / "gr\xC3\xB6\xC3\x9F" "e_\xE9\x9F\xB3.txt";
    setGlobal(state, "path", path);
    // write takes several pieces in one call, and close returns true.
    EXPECT_EQ(eval(state, "(function() local f = io.open(path, 'w'); f:write('line 1\\n', 'l\\195\\164ne 2\\n'); "
                          "return f:close() end)()"),
              "true");
    EXPECT_EQ(readFile(path), "line 1\nl\xC3\xA4ne 2\n");
    // utf8.open returns an ordinary Lua file handle, which io.type and io.lines accept like any
    // io.open result.
    EXPECT_EQ(eval(state, "io.type(utf8.open(path))"), "file");
    EXPECT_EQ(eval(state, "(function() local n = 0; for line in io.lines(path) do n = n + 1 end; return n end)()"), "2");
    EXPECT_EQ(eval(state, "(function() local f = utf8.open(path, 'rb'); local text = f:read('*a'); f:close(); "
                          "return io.type(f) .. ' ' .. #text end)()"),
              "closed file 15");
}

// Each failure follows Lua's io convention: three results, which are nil, a "path: reason" message
// and the error number.
TEST(Utf8Files, FailuresGiveNilMessageAndErrorNumber)
{
    ScopedState state;
    TempDir dir;
    setGlobal(state, "missing", dir / "missing.txt");
    setGlobal(state, "folder", dir.path());
    const std::string missing = dir / "missing.txt";
    const struct {
        const char* call;
        std::string message;
        int error;
    } cases[] = {
        {"io.open(missing)", missing + ": No such file or directory", ENOENT},
        {"io.open(folder, 'w')", dir.path() + ": Is a directory", EISDIR},
        {"os.remove(missing)", missing + ": No such file or directory", ENOENT},
        {"os.rename(missing, missing .. '.new')", missing + ": No such file or directory", ENOENT},
    };
    for (const auto& c : cases) {
        // run returns every value the chunk returns, and nil comes back as kOther.
        const std::vector<LuaValue> results = run(state, std::string("return ") + c.call);
        ASSERT_EQ(results.size(), 3u) << c.call;
        EXPECT_EQ(results[0].kind, LuaValue::kOther) << c.call;
        EXPECT_EQ(results[1].text, c.message) << c.call;
        EXPECT_EQ(results[2].number, c.error) << c.call;
    }
    // loadfile reports a missing file as nil plus a message with no error number, and select(2,
    // ...) picks that message.
    EXPECT_EQ(eval(state, "select(2, loadfile(missing))"), missing + ": No such file or directory");
}

TEST(Utf8Files, RemoveRenameMkdirAndLoadfile)
{
    ScopedState state;
    TempDir dir;
    // dir.write returns the full path of the file it wrote.
    const std::string script = dir.write("chunk.lua", "return 'loaded', ...");
    setGlobal(state, "script", script);
    setGlobal(state, "folder", dir / "new folder");
    // The first call's results are cut to 'loaded' by the concatenation. select(2, ...) on the
    // second call gives the vararg 'x', so the whole text is "loadedx".
    EXPECT_EQ(eval(state, "loadfile(script)('x') .. select(2, loadfile(script)('x'))"), "loadedx");
    EXPECT_EQ(eval(state, "os.rename(script, script .. '.moved')"), "true");
    EXPECT_TRUE(std::filesystem::exists(script + ".moved"));
    EXPECT_EQ(eval(state, "os.remove(script .. '.moved')"), "true");
    EXPECT_FALSE(std::filesystem::exists(script + ".moved"));
    EXPECT_EQ(eval(state, "utf8.mkdir(folder)"), "true");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "new folder"));
    // The folder already exists, so mkdir returns false instead of raising an error.
    EXPECT_EQ(eval(state, "utf8.mkdir(folder)"), "false");
    EXPECT_EQ(eval(state, "utf8.mkdir(folder .. '/a/b')"), "false");  // one level only
    dir.write("bad.lua", "return +");
    setGlobal(state, "bad", dir / "bad.lua");
    // A file that does not compile makes loadfile return nil; no error is raised.
    EXPECT_EQ(eval(state, "loadfile(bad)"), "nil");
}

// Listing is not recursive, so sub/inner.txt does not appear. A symbolic link to a folder counts
// as a folder. The order is unspecified, which is why both tables are sorted before comparing.
TEST(Utf8Files, DirListsFilesAndFoldersSeparately)
{
    ScopedState state;
    TempDir dir;
    dir.write("a.txt", "a");
    dir.write("b 2.txt", "b");
    dir.write("\xC3\xBC" "ber.lua", "u");
    dir.write("sub/inner.txt", "i");
    std::filesystem::create_directory(dir / "empty");
    std::filesystem::create_directory_symlink(dir / "sub", dir / "link to sub");
    setGlobal(state, "folder", dir.path());
    run(state, "files, folders, err = utf8.dir(folder); table.sort(files); table.sort(folders)");
    EXPECT_EQ(eval(state, "table.concat(files, '|')"), "a.txt|b 2.txt|\xC3\xBC" "ber.lua");
    EXPECT_EQ(eval(state, "table.concat(folders, '|')"), "empty|link to sub|sub");
    // root is the listed path with one trailing slash. A path that already ends in a slash does
    // not get a second one, as the last check shows.
    EXPECT_EQ(eval(state, "files.root"), dir.path() + "/");
    EXPECT_EQ(eval(state, "folders.root"), dir.path() + "/");
    EXPECT_EQ(eval(state, "err"), "nil");
    EXPECT_EQ(eval(state, "utf8.dir(folder .. '/').root"), dir.path() + "/");

    // A missing folder still returns two tables, empty but carrying root. The error number comes
    // as the third result.
    run(state, "files, folders, err = utf8.dir(folder .. '/does not exist')");
    EXPECT_EQ(eval(state, "#files + #folders"), "0");
    EXPECT_EQ(eval(state, "files.root"), dir.path() + "/does not exist/");
    EXPECT_EQ(eval(state, "folders.root"), dir.path() + "/does not exist/");
    EXPECT_EQ(eval(state, "err"), std::to_string(ENOENT));

    CwdGuard cwd;
    std::filesystem::current_path(dir / "sub");
    // With no argument or an empty one, the current folder is listed and root is "./". The first
    // entry is inner.txt because sub holds only that file.
    EXPECT_EQ(eval(state, "utf8.dir()[1] .. ' ' .. utf8.dir().root .. ' ' .. utf8.dir('').root"), "inner.txt ./ ./");
}

TEST(Utf8Files, StatDescribesFilesFoldersAndDevices)
{
    ScopedState state;
    TempDir dir;
    const std::string file = dir.write("data.bin", std::string(1234, 'x'));
    // The access and modification times are set so the script reads known numbers. The creation
    // time cannot be set this way, so the test only checks that it is later than the modification
    // time set here.
    const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};  // access, modification
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    setGlobal(state, "file", file);
    setGlobal(state, "folder", dir.path());
    run(state, "info = utf8.stat(file)");
    EXPECT_EQ(eval(state, "info.type"), "regular");
    EXPECT_EQ(eval(state, "info.size"), "1234");
    EXPECT_EQ(eval(state, "info.accesTime"), "1000000000");
    EXPECT_EQ(eval(state, "info.modificationTime"), "1234567890");
    EXPECT_EQ(eval(state, "type(info.creationTime) == 'number' and info.creationTime > 1234567890"), "true");
    EXPECT_EQ(eval(state, "utf8.stat(folder).type"), "directory");
    // /dev/null is a character device, so its type shows how device files are named.
    EXPECT_EQ(eval(state, "utf8.stat('/dev/null').type"), "character special");
    // A missing path gives no results at all, not nil.
    EXPECT_EQ(eval(state, "select('#', utf8.stat(folder .. '/missing'))"), "0");
}

TEST(Utf8Files, ChdirAndPwdChangeTheProcessFolder)
{
    ScopedState state;
    TempDir dir;
    CwdGuard cwd;
    // The folder is compared in its canonical form, with links resolved, because pwd and
    // current_path report it that way.
    const std::string real = std::filesystem::canonical(dir.path()).string();
    setGlobal(state, "folder", dir.path());
    // A successful chdir returns nothing.
    EXPECT_EQ(eval(state, "select('#', utf8.chdir(folder))"), "0");
    EXPECT_EQ(eval(state, "utf8.pwd()"), real);
    EXPECT_EQ(std::filesystem::current_path().string(), real);
    // Raised like Lua's own library errors, after the caller's position.
    EXPECT_EQ(errorOf(state, "utf8.chdir(folder .. '/missing')"),
              "[string \"utf8.chdir(folder .. '/missing')\"]:1: Can't change directory to " + dir.path() + "/missing.");
    // A failed chdir leaves the process folder where it was.
    EXPECT_EQ(eval(state, "utf8.pwd()"), real);
}

// ---- Environment ----

TEST(Utf8Environment, ModuleNamesNameTheFileThatHoldsTheCode)
{
    // The module variables come from the running executable, read through /proc/self/exe, and
    // their names match in any case.
    ScopedState state;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(eval(state, "os.getenv('MODULEPATH')"), self.parent_path().string());
    EXPECT_EQ(eval(state, "os.getenv('modulepath')"), self.parent_path().string());
    EXPECT_EQ(eval(state, "os.getenv('ModuleName')"), self.filename().string());
    // This program has no extension: its base name is its whole name.
    EXPECT_EQ(eval(state, "os.getenv('MODULEBASENAME')"), self.stem().string());
    // Setting MODULEPATH in the real environment changes nothing: these names are never read from
    // the environment.
    EnvGuard decoy("MODULEPATH", "/decoy");
    EXPECT_EQ(eval(state, "os.getenv('MODULEPATH')"), self.parent_path().string());
}

TEST(Utf8Environment, ShellFoldersAndPlainVariables)
{
    ScopedState state;
    // APPDATA, in any case, and getuserdatapath both resolve to XDG_CONFIG_HOME.
    EnvGuard config("XDG_CONFIG_HOME", "/settings/home");
    EnvGuard plain("TW_TEST_Plain", "plain value");
    EnvGuard empty("TW_TEST_EMPTY", "");
    EnvGuard unset("TW_TEST_UNSET");
    // The variable is removed explicitly, so the case sees it unset whatever the caller's
    // environment holds.
    unsetenv("TW_TEST_UNSET");
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"os.getenv('APPDATA')", "/settings/home"},
        {"os.getenv('appdata')", "/settings/home"},
        {"utf8.getuserdatapath()", "/settings/home"},
        {"os.getenv('TW_TEST_Plain')", "plain value"},
        {"os.getenv('TW_TEST_PLAIN')", "nil"},  // ordinary names keep their case
        {"os.getenv('TW_TEST_EMPTY')", ""},
        {"select('#', os.getenv('TW_TEST_UNSET'))", "0"},
        {"select('#', os.getenv('CommonProgramFiles'))", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(state, c.call), c.result) << c.call;
    // ProgramFiles and its X86 form both name the install root.
    EXPECT_EQ(eval(state, "os.getenv('ProgramFiles')"), platform::installRoot());
    EXPECT_EQ(eval(state, "os.getenv('PROGRAMFILES(X86)')"), platform::installRoot());
    // A call with no argument raises Lua's usual argument error.
    EXPECT_NE(errorOf(state, "os.getenv()").find("bad argument #1"), std::string::npos);
}

// ---- Processes ----

TEST(Utf8Processes, ExecuteRunsACommandLineAndReturnsItsExitCode)
{
    ScopedState state;
    TempDir dir;
    setGlobal(state, "out", dir / "out put.txt");
    // The program's exit code is returned as a number; 0 here and 3 on the next line.
    EXPECT_EQ(eval(state, "os.execute('true')"), "0");
    EXPECT_EQ(eval(state, "os.execute('sh -c \"exit 3\"', true)"), "3");
    // No shell splits this line, so sh gets the script as one word and the quoted output path,
    // with its space, as $0. The escaped inner quotes keep "a  b" as one printf argument, so both
    // spaces reach the file.
    EXPECT_EQ(eval(state, "os.execute('sh -c \"printf %s \\\\\"a  b\\\\\" > \\\\\"$0\\\\\"\" \"' .. out .. '\"')"), "0");
    EXPECT_EQ(readFile(dir / "out put.txt"), "a  b");
    // execute with no command returns nothing.
    EXPECT_EQ(eval(state, "select('#', os.execute())"), "0");
    EXPECT_EQ(eval(state, "os.execute('sh -c \"kill -9 $$\"')"), "nil");  // ended by a signal: no exit code
}

TEST(Utf8Processes, ExecuteOfAProgramThatCannotStartReportsTheError)
{
    ScopedState state;
    // The capture collects the debug output, which receives a failure line followed by the command
    // line.
    DebugCapture capture;
    // A program that cannot start gives two results: nil and the error number, with no message.
    const std::vector<LuaValue> results = run(state, "return os.execute('/no/such/program --flag')");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].kind, LuaValue::kOther);
    EXPECT_EQ(results[1].number, ENOENT);
    EXPECT_EQ(capture.text(), "CreateProcessW failed.\n/no/such/program --flag\n");
    // No shell: shell syntax is no command.
    EXPECT_EQ(eval(state, "os.execute('exit 0')"), "nil");
}

TEST(Utf8Processes, PopenReadsACommandsOutput)
{
    ScopedState state;
    // In read mode the command's output is read through the handle; after close, io.type reports a
    // closed file. In write mode, the handle feeds the command's input.
    EXPECT_EQ(eval(state, "(function() local p = io.popen('printf \"%s|\" one two', 'rb'); local text = p:read('*a'); "
                          "p:close(); return text .. io.type(p) end)()"),
              "one|two|closed file");
    EXPECT_EQ(eval(state, "(function() local p = utf8.popen('cat > /dev/null', 'w'); p:write('x'); return p:close() end)()"),
              "true");
}

// Whitespace separates words. Quotes group and are removed, and an empty pair gives an empty word.
// In a"b c"d the quoted part joins its neighbours into the single word "ab cd". Backslashes are
// literal unless they come right before a quote.
TEST(CommandLines, SplitLikeWindowsCommandLines)
{
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"program", {"program"}},
        {"  program  one\ttwo ", {"program", "one", "two"}},
        {"\"C:/Program Files/x.exe\" \"a b\" c", {"C:/Program Files/x.exe", "a b", "c"}},
        {"say \"\"", {"say", ""}},
        {"a\"b c\"d", {"ab cd"}},
        {"a\\\"b", {"a\"b"}},             // odd backslashes before a quote: literal quote
        {"a\\\\\"b c\"", {"a\\b c"}},      // even backslashes before a quote: the quote groups
        {"path\\to\\file", {"path\\to\\file"}},  // other backslashes stay
        {"\"unterminated quote", {"unterminated quote"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(liborv::splitCommandLine(c.line), c.words) << c.line;
}

TEST(CommandLines, DetachedStartReportsAProgramThatCannotStart)
{
    // The result is 0 once the program starts, and the error number otherwise. An empty argument
    // list also gives ENOENT.
    EXPECT_EQ(liborv::startDetached({"/no/such/program"}), ENOENT);
    EXPECT_EQ(liborv::startDetached({}), ENOENT);
    EXPECT_EQ(liborv::startDetached({"true", "ignored argument"}), 0);
}

// ---- zlib ----

class Zlib : public testing::Test {
protected:
    // Bytes from a fixed linear congruential sequence: zero bytes included, barely compressible.
    static std::string noise(std::size_t size)
    {
        // Each step advances a 32-bit state, wrapping on overflow, and keeps its top 8 bits. The
        // fixed seed gives the same bytes on every run, so sizes and failures repeat.
        std::string bytes(size, '\0');
        std::uint32_t s = 12345;
        for (char& byte : bytes) {
            s = s * 1103515245u + 12345u;
            byte = static_cast<char>(s >> 24);
        }
        return bytes;
    }

    // Calls zlib.<function>(data, gzip) through the C API, so data with zero bytes passes exactly.
    // A failure stores the message in error_ and returns empty; a success clears error_. lua_pcall
    // leaves the zlib table under the result, which is why the stack is emptied instead of popped.
    std::string call(const char* function, const std::string& data, bool gzip = false)
    {
        lua_getglobal(state_, "zlib");
        lua_getfield(state_, -1, function);
        lua_pushlstring(state_, data.data(), data.size());
        lua_pushboolean(state_, gzip);
        if (lua_pcall(state_, 2, 1, 0) != 0) {
            error_ = lua_tostring(state_, -1);
            lua_settop(state_, 0);
            return {};
        }
        error_.clear();
        std::size_t length = 0;
        const char* bytes = lua_tolstring(state_, -1, &length);
        std::string result(bytes, length);
        lua_settop(state_, 0);
        return result;
    }

    ScopedState state_;
    // error_ holds the last failed call's message and is empty after a successful call.
    std::string error_;
};

TEST_F(Zlib, RoundTripsTextAndBinaryDataInBothFramings)
{
    // The inputs are one byte, a text with zero bytes, and 6.5 million bytes that join a long run,
    // which packs tightly, to noise, which barely packs.
    const std::string inputs[] = {"x", std::string("a\0b\0c", 5), std::string(5'000'000, 'z') + noise(1'500'000)};
    for (const std::string& input : inputs) {
        for (const bool gzip : {false, true}) {
            const std::string packed = call("compress", input, gzip);
            ASSERT_TRUE(error_.empty()) << error_;
            // decompress always gets false as its flag, yet it reads both framings, so it finds
            // the framing from the stream itself.
            EXPECT_EQ(call("decompress", packed), input) << input.size() << (gzip ? " gzip" : " zlib");
            ASSERT_GE(packed.size(), 2u);
            if (gzip) {
                // A gzip stream begins with the gzip magic bytes.
                EXPECT_EQ(static_cast<unsigned char>(packed[0]), 31);
                EXPECT_EQ(static_cast<unsigned char>(packed[1]), 139);
            } else {
                EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
                EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0xDA);  // best compression
            }
        }
    }
    // The same round trip through the Lua calls, using the gzip framing.
    EXPECT_EQ(eval(state_, "zlib.decompress(zlib.compress('Tinewood', true))"), "Tinewood");
}

TEST_F(Zlib, AgreesWithZlibItself)
{
    const std::string input = std::string(100'000, 'q') + noise(70'000);
    const std::string packed = call("compress", input);
    // The buffer is sized to the known input length, which uncompress needs as its limit.
    std::vector<Bytef> unpacked(input.size());
    uLongf unpackedSize = unpacked.size();
    ASSERT_EQ(uncompress(unpacked.data(), &unpackedSize, reinterpret_cast<const Bytef*>(packed.data()), packed.size()), Z_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unpacked.data()), unpackedSize), input);

    std::vector<Bytef> theirs(compressBound(input.size()));
    uLongf theirSize = theirs.size();
    // A stream made by zlib at level 1 is read by decompress too, so both sides speak the standard
    // format at any level.
    ASSERT_EQ(compress2(theirs.data(), &theirSize, reinterpret_cast<const Bytef*>(input.data()), input.size(), 1), Z_OK);
    EXPECT_EQ(call("decompress", std::string(reinterpret_cast<const char*>(theirs.data()), theirSize)), input);
}

TEST_F(Zlib, EmptyInputAndDamagedStreams)
{
    // Empty input gives an empty string both ways, with no header and no error.
    EXPECT_EQ(call("compress", ""), "");
    EXPECT_TRUE(error_.empty());
    EXPECT_EQ(call("decompress", ""), "");
    EXPECT_TRUE(error_.empty());

    const std::string packed = call("compress", noise(200'000), true);
    // A stream cut in half ends before its end marker, so inflate reports Z_BUF_ERROR. Bytes that
    // are not a stream give Z_DATA_ERROR.
    call("decompress", packed.substr(0, packed.size() / 2));
    EXPECT_EQ(error_, "zlib inflate error " + std::to_string(Z_BUF_ERROR));
    call("decompress", "this is no compressed stream");
    EXPECT_EQ(error_, "zlib inflate error " + std::to_string(Z_DATA_ERROR));
    EXPECT_NE(errorOf(state_, "zlib.compress()").find("bad argument #1"), std::string::npos);
}

// ---- uuid ----

TEST(Uuid, GeneratesRandomVersionFourIdsAsText)
{
    ScopedState state;
    // 8-4-4-4-12 lower-case hexadecimal digits; version 4, variant 10xx.
    const auto wellFormed = [](const std::string& id) {
        if (id.size() != 36)
            return false;
        for (std::size_t i = 0; i < id.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash != (id[i] == '-') || (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) ||
                (id[i] >= 'A' && id[i] <= 'F'))
                return false;
        }
        return id[14] == '4' && std::strchr("89ab", id[19]) != nullptr;
    };
    // All 20 ids must differ.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string id = eval(state, "uuid.generate()");
        EXPECT_TRUE(wellFormed(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 20u);
    // generateHex gives 32 lower-case hex digits with no dashes, as one result.
    const std::string hex = eval(state, "uuid.generateHex()");
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_EQ(eval(state, "select('#', uuid.generateHex())"), "1");
}

} // namespace
