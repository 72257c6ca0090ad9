/*
 * Runs the Platform file calls against a real file system and judges them by what the standard
 * library then finds there. A case that needs files builds a TemporaryFolder, sets the scene with
 * WriteText or Place, makes the call, and checks the outcome with ReadText or std::filesystem, so
 * the calls under test do not vouch for themselves. Names travel in two forms: fs::path for the
 * set-up and the checks, a UTF-8 string from operator/ for the Platform calls. Descriptors are
 * plain ints that nothing closes on its own, so a case has to close what it opened before its
 * folder is removed.
 */
#include "platform/Files.h"
#include "platform/SystemError.h"

#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder, removed with all it holds.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        // The count tells apart two folders made within one tick of the clock: with the same stamp
        // 700 they end in 700-0 and 700-1. The stamp tells apart runs of the program, where the
        // count starts at 0 again.
        static std::atomic<int> count{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = fs::temp_directory_path() /
                ("halvor-platform-" + std::to_string(stamp) + "-" + std::to_string(count.fetch_add(1)));
        // Throws when the folder cannot be made, which ends the case before it touches a path that
        // is not there.
        fs::create_directories(path_);
    }
    ~TemporaryFolder()
    {
        // The overload with an error code does not throw on a failed removal. An exception leaving
        // a destructor would end the whole test program. remove_all takes away symbolic links
        // themselves and does not follow them.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, and the first of the two to go would take
    // it from under the other.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Only joins the names and does not touch the disk. An empty name gives the folder itself with
    // a separator at its end.
    fs::path path(const std::string& name) const { return path_ / name; }
    // The name as the seam takes it.
    std::string operator/(const std::string& name) const { return SystemPath(path(name)); }
    std::string self() const { return SystemPath(path_); }

    static std::string SystemPath(const fs::path& path)
    {
        // u8string gives a std::string in C++17 and a std::u8string from C++20 on; copying by
        // iterators builds a plain string of the same UTF-8 bytes from either.
        const auto text = path.u8string();
        return std::string(text.begin(), text.end());
    }

private:
    fs::path path_;
};

// Makes the file or empties an existing one first. A failure is not reported here; it shows when a
// later check reads the file.
void WriteText(const fs::path& path, const std::string& text)
{
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a Platform call looks at it. Binary mode keeps a line feed one byte on
    // Windows too.
    std::ofstream(path, std::ios::binary) << text;
}

std::optional<std::string> ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // No value means the file could not be opened, which differs from "" for an empty file. A
    // missing file therefore cannot pass a comparison with "".
    if (!file)
        return std::nullopt;
    // The empty braces stand for the end-of-stream iterator, so this reads up to the end of the
    // file.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Symbolic links need a right on Windows that a test cannot count on.
bool HasLinks()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

// What may stand at a name before a call.
enum class Standing { Nothing, File, DanglingLink, LinkToFile };

// Gives CAPTURE a readable name, so a failed check says which pass of the loop it came from.
const char* NameOf(Standing standing)
{
    switch (standing) {
    case Standing::Nothing:
        return "nothing";
    case Standing::File:
        return "a file";
    case Standing::DanglingLink:
        return "a dangling link";
    case Standing::LinkToFile:
        return "a link to a file";
    }
    return "";
}

// Puts it at the name; false when this system cannot have it.
bool Place(const TemporaryFolder& folder, const std::string& name, Standing standing)
{
    switch (standing) {
    case Standing::Nothing:
        return true;
    case Standing::File:
        WriteText(folder.path(name), "already here");
        return true;
    case Standing::DanglingLink:
        // A link may be made to a name that does not exist. Nothing here makes "nowhere", so if it
        // turns up later, a call has created a file through the link.
        if (HasLinks())
            fs::create_symlink(folder.path("nowhere"), folder.path(name));
        return HasLinks();
    case Standing::LinkToFile:
        // Written before the question of links is asked, so "target" exists even where false is
        // returned. The case on logs reads it after its loop and relies on this.
        WriteText(folder.path("target"), "the target");
        if (HasLinks())
            fs::create_symlink(folder.path("target"), folder.path(name));
        return HasLinks();
    }
    return false;
}

} // namespace

TEST_CASE("a new file is made only where nothing stands, and never through a link")
{
    for (const Standing standing :
         {Standing::Nothing, Standing::File, Standing::DanglingLink, Standing::LinkToFile}) {
        CAPTURE(NameOf(standing));
        // Made anew on each pass, so that what one standing leaves behind cannot decide the next
        // one.
        TemporaryFolder folder;
        if (!Place(folder, "new", standing)) {
            MESSAGE("skipped: no symbolic links here");
            continue;
        }
        int error = 0;
        const int descriptor = Platform::CreateNewFile(folder / "new", &error);
        if (standing == Standing::Nothing) {
            // REQUIRE leaves the case at once, as the writes below make no sense without a
            // descriptor.
            REQUIRE(descriptor >= 0);
            CHECK(Platform::WriteAll(descriptor, "data", 4, &error));
            CHECK(Platform::CloseFile(descriptor) == 0);
            CHECK(ReadText(folder.path("new")) == "data");
            continue;
        }
        // Reached with a descriptor only if the call wrongly succeeded. It is closed before the
        // checks report that, as an open file can keep Windows from removing the folder.
        if (descriptor >= 0)
            Platform::CloseFile(descriptor);
        CHECK(descriptor == -1);
        CHECK(Platform::AlreadyExists(error));
        // is_symlink looks at the entry itself, so it is true for both kinds of link, dangling or
        // not. The link must still be there, not replaced by a file.
        CHECK(fs::is_symlink(folder.path("new")) == (standing != Standing::File));
        // fs::exists follows links, but "nowhere" is asked for by its own name: a creation that
        // went through the dangling link would have made it.
        CHECK_FALSE(fs::exists(folder.path("nowhere")));
        if (standing == Standing::LinkToFile)
            CHECK(ReadText(folder.path("target")) == "the target");
        if (standing == Standing::File)
            CHECK(ReadText(folder.path("new")) == "already here");
    }
}

TEST_CASE("a rename without replacing refuses a taken name and leaves both files")
{
    for (const Standing standing : {Standing::Nothing, Standing::File, Standing::DanglingLink}) {
        CAPTURE(NameOf(standing));
        TemporaryFolder folder;
        if (!Place(folder, "to", standing)) {
            MESSAGE("skipped: no symbolic links here");
            continue;
        }
        WriteText(folder.path("from"), "moved");
        // Starts as true so that the check after a successful rename proves the call has set it to
        // false.
        bool taken = true;
        const int code = Platform::RenameNoReplace(folder / "from", folder / "to", &taken);
        if (standing == Standing::Nothing) {
            CHECK(code == 0);
            CHECK_FALSE(taken);
            CHECK_FALSE(fs::exists(folder.path("from")));
            CHECK(ReadText(folder.path("to")) == "moved");
            continue;
        }
        CHECK(code != 0);
        CHECK(taken);
        // The refused rename must leave the source under its old name with its content, not half
        // moved.
        CHECK(ReadText(folder.path("from")) == "moved");
        // A plain rename would put the file in the link's place, and is_symlink would then be
        // false for the dangling link.
        CHECK(fs::is_symlink(folder.path("to")) == (standing == Standing::DanglingLink));
        if (standing == Standing::File)
            CHECK(ReadText(folder.path("to")) == "already here");
    }
}

TEST_CASE("a rename that replaces puts the new file in the old one's place")
{
    TemporaryFolder folder;
    WriteText(folder.path("new"), "new");
    WriteText(folder.path("old"), "old");
    CHECK(Platform::RenameReplacing(folder / "new", folder / "old") == 0);
    CHECK_FALSE(fs::exists(folder.path("new")));
    CHECK(ReadText(folder.path("old")) == "new");
    // The first rename has used up "new", so the same call now lacks its source. The error code is
    // the return value itself; there is no separate out parameter.
    const int code = Platform::RenameReplacing(folder / "new", folder / "old");
    CHECK(Platform::IsMissing(code));
}

TEST_CASE("a file read without following links is a regular file")
{
    TemporaryFolder folder;
    WriteText(folder.path("file"), "0123456789");
    fs::create_directory(folder.path("folder"));

    // The second argument says whether links are followed. The size and the descriptor are looked
    // at only after the refusal is known to be None.
    Platform::OpenedFile file = Platform::OpenForReading(folder / "file", false);
    REQUIRE(file.refusal == Platform::Refusal::None);
    REQUIRE(file.descriptor >= 0);
    CHECK(file.size == 10);
    // Closed before the variable is assigned again below, since that would lose the descriptor.
    CHECK(Platform::CloseFile(file.descriptor) == 0);

    file = Platform::OpenForReading(folder / "missing", false);
    CHECK(file.descriptor == -1);
    // Failed goes with a system error code in the error field, which tells here that the name is
    // missing.
    CHECK(file.refusal == Platform::Refusal::Failed);
    CHECK(Platform::IsMissing(file.error));

    // A folder is no file to read: POSIX opens it and turns it down, Windows does not open it.
    file = Platform::OpenForReading(folder / "folder", false);
    CHECK(file.descriptor == -1);
    CHECK(file.refusal != Platform::Refusal::None);

    // A device never ends.
#ifdef _WIN32
    const std::string device = "NUL";
#else
    const std::string device = "/dev/null";
#endif
    // The device can be opened, so it is what it is, not a failed open, that has to turn it down.
    // No descriptor is handed out with the refusal.
    file = Platform::OpenForReading(device, false);
    CHECK(file.descriptor == -1);
    CHECK(file.refusal == Platform::Refusal::NotRegular);
}

TEST_CASE("a link is refused when links are not followed, and read through when they are")
{
    if (!HasLinks()) {
        MESSAGE("skipped: no symbolic links here");
        return;
    }
    TemporaryFolder folder;
    REQUIRE(Place(folder, "link", Standing::LinkToFile));
    Platform::OpenedFile file = Platform::OpenForReading(folder / "link", false);
    CHECK(file.descriptor == -1);
    CHECK(file.refusal == Platform::Refusal::Link);

    file = Platform::OpenForReading(folder / "link", true);
    REQUIRE(file.descriptor >= 0);
    // Sixteen zero bytes for a text of ten: the six that stay zero end the string that is built
    // from it below.
    char text[16] = {};
    int error = 0;
    CHECK(Platform::ReadSome(file.descriptor, text, sizeof text, &error) == 10);
    CHECK(std::string(text) == "the target");
    Platform::CloseFile(file.descriptor);
}

TEST_CASE("a FIFO is turned down without waiting for a writer")
{
#ifdef _WIN32
    MESSAGE("skipped: Windows has no FIFOs in its file system");
#else
    TemporaryFolder folder;
    // The mode lets the owner read and write, so missing rights cannot be the reason for the
    // refusal.
    REQUIRE(::mkfifo((folder / "fifo").c_str(), 0600) == 0);
    // A plain blocking open of a FIFO for reading waits until someone opens it for writing. Nobody
    // does here, so an open of that kind would hang the test instead of failing it.
    const Platform::OpenedFile file = Platform::OpenForReading(folder / "fifo", false);
    CHECK(file.descriptor == -1);
    CHECK(file.refusal == Platform::Refusal::NotRegular);
#endif
}

TEST_CASE("a file is read at any offset, and its end found")
{
    TemporaryFolder folder;
    WriteText(folder.path("file"), "0123456789");
    const Platform::OpenedFile file = Platform::OpenForReading(folder / "file", false);
    REQUIRE(file.descriptor >= 0);
    // One byte more than the three read at a time, so the last stays zero and ends the text.
    char text[4] = {};
    int error = 0;
    CHECK(Platform::ReadAt(file.descriptor, text, 3, 5, &error) == 3);
    CHECK(std::string(text) == "567");
    // Goes back from offset 5 to 0, which shows that the place comes from the argument and not
    // from where the last read stopped.
    CHECK(Platform::ReadAt(file.descriptor, text, 3, 0, &error) == 3);
    CHECK(std::string(text) == "012");
    // Offset 10 is just past the last of the ten bytes: the end gives 0, not an error.
    CHECK(Platform::ReadAt(file.descriptor, text, 3, 10, &error) == 0);
    // Gives the new position, 10, which is also the size. ReadSome then reads on from that
    // position and so finds nothing.
    CHECK(Platform::SeekToEnd(file.descriptor, &error) == 10);
    CHECK(Platform::ReadSome(file.descriptor, text, 3, &error) == 0);
    Platform::CloseFile(file.descriptor);
}

TEST_CASE("a file opened for writing is created, and emptied when asked to")
{
    TemporaryFolder folder;
    int error = 0;
    // The third argument says whether to empty the file. Opening for writing makes the missing
    // file either way.
    int descriptor = Platform::OpenFile(folder / "file", Platform::Access::Write, false, &error);
    REQUIRE(descriptor >= 0);
    CHECK(Platform::WriteAll(descriptor, "first", 5, &error));
    Platform::CloseFile(descriptor);
    // Opened without emptying, the write starts at the beginning and replaces one byte: "first"
    // becomes "First".
    descriptor = Platform::OpenFile(folder / "file", Platform::Access::ReadWrite, false, &error);
    REQUIRE(descriptor >= 0);
    CHECK(Platform::WriteAll(descriptor, "F", 1, &error));
    Platform::CloseFile(descriptor);
    CHECK(ReadText(folder.path("file")) == "First");
    // Nothing is written after this open, so the empty file below is the work of the open alone.
    descriptor = Platform::OpenFile(folder / "file", Platform::Access::Write, true, &error);
    REQUIRE(descriptor >= 0);
    Platform::CloseFile(descriptor);
    CHECK(ReadText(folder.path("file")) == "");

    // Opening for reading does not make the file: a missing name stays an error.
    CHECK(Platform::OpenFile(folder / "missing", Platform::Access::Read, false, &error) == -1);
    CHECK(Platform::IsMissing(error));
}

TEST_CASE("appending adds to the end and makes the file when missing")
{
    TemporaryFolder folder;
    // The first call makes the file and the second finds it. Both give the length in bytes, 4 with
    // the line feed.
    CHECK(Platform::AppendToFile(folder / "log", "one\n", 4));
    CHECK(Platform::AppendToFile(folder / "log", "two\n", 4));
    CHECK(ReadText(folder.path("log")) == "one\ntwo\n");
    // A missing file is made, a missing folder on the way to it is not.
    CHECK_FALSE(Platform::AppendToFile(folder / "no-such-folder/log", "x", 1));
}

TEST_CASE("a log opened for appending is a regular file, never a link, a FIFO or a folder")
{
    TemporaryFolder folder;
    for (const Standing standing :
         {Standing::Nothing, Standing::File, Standing::DanglingLink, Standing::LinkToFile}) {
        CAPTURE(NameOf(standing));
        // One folder serves the whole loop, so the number of the standing goes into the name, from
        // "log-0" to "log-3", and keeps the passes apart.
        const std::string name = std::string("log-") + std::to_string(int(standing));
        if (!Place(folder, name, standing)) {
            MESSAGE("skipped: no symbolic links here");
            continue;
        }
        const Platform::OpenedFile log = Platform::OpenForAppending(folder / name);
        const bool link = standing == Standing::DanglingLink || standing == Standing::LinkToFile;
        if (link) {
            CHECK(log.descriptor == -1);
            // Both links get the same refusal, whether or not there is a file at their end.
            CHECK(log.refusal == Platform::Refusal::Link);
            continue;
        }
        REQUIRE(log.descriptor >= 0);
        int error = 0;
        CHECK(Platform::WriteAll(log.descriptor, "+line", 5, &error));
        Platform::CloseFile(log.descriptor);
        // What was there stays in front of the new bytes; a log that did not exist holds just the
        // new ones.
        CHECK(ReadText(folder.path(name)) == (standing == Standing::File ? "already here+line" : "+line"));
    }
    // Checks after the loop that the refused link let no byte through to the file behind it.
    CHECK(ReadText(folder.path("target")) == "the target");
    fs::create_directories(folder.path("folder"));
    CHECK(Platform::OpenForAppending(folder / "folder").descriptor == -1);
#ifndef _WIN32
    // With no reader a FIFO would hold the open; it is turned down at once.
    REQUIRE(::mkfifo((folder / "fifo").c_str(), 0600) == 0);
    CHECK(Platform::OpenForAppending(folder / "fifo").descriptor == -1);
#endif
}

TEST_CASE("a file made beside another has a name of its own next to it")
{
    TemporaryFolder folder;
    WriteText(folder.path("report"), "old");
    std::string first;
    std::string second;
    int error = 0;
    // Both calls get the same name while the first file is still there, so the second has to find
    // another.
    const int one = Platform::CreateFileBeside(folder / "report", &first, &error);
    const int two = Platform::CreateFileBeside(folder / "report", &second, &error);
    REQUIRE(one >= 0);
    REQUIRE(two >= 0);
    CHECK(first != second);
    // rfind with position 0 can match at the very start only, which makes it a test for a prefix.
    // The prefix is the full path, so the new file is in the same folder.
    CHECK(first.rfind(folder / "report.", 0) == 0);
    CHECK(second.rfind(folder / "report.", 0) == 0);
    CHECK(Platform::WriteAll(one, "new", 3, &error));
    Platform::CloseFile(one);
    Platform::CloseFile(two);
    // The name comes back as UTF-8 and u8path turns it into a path. Finding "new" there proves
    // that the name and the descriptor belong to the same file.
    CHECK(ReadText(fs::u8path(first)) == "new");
    CHECK(ReadText(folder.path("report")) == "old");
}

TEST_CASE("the flushes succeed on a real file and its folder")
{
    TemporaryFolder folder;
    int error = 0;
    const int descriptor = Platform::CreateNewFile(folder / "file", &error);
    REQUIRE(descriptor >= 0);
    CHECK(Platform::WriteAll(descriptor, "data", 4, &error));
    // Needs the descriptor still open, so it comes before the close; the two flushes after the
    // close take names instead.
    CHECK(Platform::FlushDescriptor(descriptor) == 0);
    CHECK(Platform::CloseFile(descriptor) == 0);
    CHECK(Platform::FlushFile(folder / "file") == 0);
    CHECK(Platform::FlushFolder(folder.self()) == 0);
    CHECK(Platform::IsMissing(Platform::FlushFile(folder / "missing")));
}

TEST_CASE("what stands at a name is the name's own, not a link's target")
{
    TemporaryFolder folder;
    WriteText(folder.path("file"), "x");
    fs::create_directory(folder.path("folder"));
    CHECK(Platform::KindOfEntry(folder / "file") == Platform::EntryKind::Regular);
    CHECK(Platform::KindOfEntry(folder / "folder") == Platform::EntryKind::Folder);
    int error = 0;
    // Absent comes with the system's error, which here must be the one for a missing name.
    CHECK(Platform::KindOfEntry(folder / "missing", &error) == Platform::EntryKind::Absent);
    CHECK(Platform::IsMissing(error));
    if (!HasLinks()) {
        MESSAGE("skipped the link: no symbolic links here");
        return;
    }
    REQUIRE(Place(folder, "link", Standing::LinkToFile));
    // The target is a regular file, so Regular here would mean that the link was followed.
    CHECK(Platform::KindOfEntry(folder / "link") == Platform::EntryKind::Other);
    REQUIRE(Place(folder, "dangling", Standing::DanglingLink));
    // The name is taken though its target does not exist, so the answer is not Absent.
    CHECK(Platform::KindOfEntry(folder / "dangling") == Platform::EntryKind::Other);
}

TEST_CASE("removing a name removes it, a link and never its target")
{
    TemporaryFolder folder;
    WriteText(folder.path("file"), "x");
    CHECK(Platform::RemoveFile(folder / "file") == 0);
    CHECK_FALSE(fs::exists(folder.path("file")));
    // Removing the same name twice is an error the caller can recognise, not a silent success.
    CHECK(Platform::IsMissing(Platform::RemoveFile(folder / "file")));
    if (!HasLinks()) {
        MESSAGE("skipped the link: no symbolic links here");
        return;
    }
    REQUIRE(Place(folder, "link", Standing::LinkToFile));
    CHECK(Platform::RemoveFile(folder / "link") == 0);
    // is_symlink is false for a missing name too, and does not throw for it.
    CHECK_FALSE(fs::is_symlink(folder.path("link")));
    CHECK(ReadText(folder.path("target")) == "the target");
}

TEST_CASE("an error's text names its reason")
{
    TemporaryFolder folder;
    WriteText(folder.path("file"), "x");
    int missing = 0;
    int exists = 0;
    // Two real failures supply the codes, since their numbers differ between POSIX and Windows.
    CHECK(Platform::OpenFile(folder / "missing", Platform::Access::Read, false, &missing) == -1);
    CHECK(Platform::CreateNewFile(folder / "file", &exists) == -1);
    const std::string missingText = Platform::SystemErrorText(missing);
    const std::string existsText = Platform::SystemErrorText(exists);
    CHECK(missingText != existsText);
    for (const std::string& text : {missingText, existsText}) {
        CAPTURE(text);
        // Something other than digits and spaces must be in the text, so a bare error number does
        // not pass for a reason.
        CHECK(text.find_first_not_of("0123456789 ") != std::string::npos);
        // Windows ends its own message texts with a line break, which must not get into the
        // result.
        CHECK(text.back() != '\n');
    }
}

TEST_CASE("a folder is writable when a file can be made there")
{
    TemporaryFolder folder;
    CHECK(Platform::IsWritableFolder(folder.self()));
    // The empty name stands for the folder itself. It must be empty again, so the check may leave
    // nothing behind.
    CHECK(fs::is_empty(folder.path("")));
    CHECK_FALSE(Platform::IsWritableFolder(folder / "missing"));
}
