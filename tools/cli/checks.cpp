// Checks of command-line words, shared by every command file: each gives the problem in one
// line, or nothing when the word is good. They run before the printer is opened.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvpw.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"

namespace orvpw::cli {
namespace {

namespace fs = std::filesystem;

// Wraps a command-line word in single quotes so that an empty or space-filled word still shows
// clearly inside a message.
std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// Joins the words with ", " and puts `last` before the final one; for example {"a","b","c"} with "
// or " gives "a, b or c", and a single word comes back unchanged.
std::string Joined(const std::vector<std::string>& words, const char* last) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? last : ", ";
        text += words[i];
    }
    return text;
}

// The system's reason a file cannot be read, or empty.
std::string ReadProblem(const std::string& path) {
    // The error_code overloads report failures through `error` instead of throwing, so every
    // filesystem problem here turns into a message.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) return std::strerror(error.value());
    // Checked before the file is opened, so that a folder gets this plain reason rather than
    // whatever opening a folder as a stream yields.
    if (fs::is_directory(status)) return Say("it is a folder");
    std::ifstream file(path, std::ios::binary);
    // EACCES stands in when the stream failed without setting errno, so the reason is never an
    // empty "Success"-like text.
    if (!file) return std::strerror(errno != 0 ? errno : EACCES);
    // A size error is not reported as empty; the file was already opened, so the check then
    // passes.
    if (fs::file_size(path, error) == 0 && !error) return Say("it is empty");
    return {};
}

// The picture type the first bytes of a file show, or empty.
std::string PictureType(const std::string& path) {
    // Zero-filled, so a file shorter than eight bytes compares its missing bytes as zeros and
    // matches no signature.
    unsigned char head[8] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(head), sizeof head);
    const auto starts = [&](const char* magic, size_t length) { return std::memcmp(head, magic, length) == 0; };
    if (starts("BM", 2)) return "BMP";
    if (starts("\x89PNG", 4)) return "PNG";
    if (starts("\xFF\xD8\xFF", 3)) return "JPEG";
    if (starts("GIF8", 4)) return "GIF";
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF";
    return {};
}

}  // namespace

// strtoll with base 0 takes the prefix to choose the base, so "0x10" and "020" both give 16; the
// result must also fit in a 32-bit int even though it is stored as long long.
bool ParseInteger(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 0);
    // `*end` rejects any trailing text such as "12abc", and errno catches overflow beyond long
    // long before the 32-bit bounds are tested.
    if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = parsed;
    return true;
}

// `hint` is appended as given after the translated message; for example IntegerIn(10, 255, " (see
// list)") on "300" yields "NAME must be an integer from 10 to 255, not '300' (see list)".
Check IntegerIn(long long low, long long high, std::string hint) {
    // Low, high and hint are captured by value, so the check stays usable after the caller's
    // arguments are gone.
    return [low, high, hint](const std::string& name, const std::string& word) -> std::string {
        long long value = 0;
        if (ParseInteger(word, &value) && value >= low && value <= high) return {};
        return Say("{1} must be an integer from {2} to {3}, not {4}",
                   {name, std::to_string(low), std::to_string(high), Quoted(word)}) +
               hint;
    };
}

Check OneOf(std::vector<std::string> words) {
    return [words](const std::string& name, const std::string& word) -> std::string {
        for (const std::string& allowed : words)
            if (word == allowed) return {};
        // Two words read "X or Y"; three or more use Joined, whose last separator is ", " in
        // Korean and " or " otherwise, so {"0","90","180","270"} gives "0, 90, 180 or 270" in
        // English.
        if (words.size() == 2)
            return Say("{1} must be {2} or {3}, not {4}", {name, words[0], words[1], Quoted(word)});
        if (words.size() > 2)
            return Say("{1} must be one of {2}, not {3}",
                       {name, Joined(words, Korean() ? ", " : " or "), Quoted(word)});
        // One allowed word: Joined returns it unchanged, giving "NAME must be W, not '...'".
        return Say("{1} must be {2}, not {3}", {name, Joined(words, ""), Quoted(word)});
    };
}

Check HexBytes(size_t least, size_t most, std::string what) {
    return [least, most, what](const std::string& name, const std::string& word) -> std::string {
        std::vector<unsigned char> bytes;
        // Text that is not pairs of hex digits fails first, so the size message below is only
        // reached with a valid byte count.
        if (!ParseHexText(word, &bytes))
            return Say("{1} must be {2} in pairs of hex digits (e.g. 00A40400), not {3}", {name, what, Quoted(word)});
        if (bytes.size() < least || bytes.size() > most) {
            // An exact size prints one number, e.g. least = most = 4 gives "4", while 4 and 8 give
            // "4 to 8".
            const std::string range = least == most ? std::to_string(least)
                                                    : Say("{1} to {2}", {std::to_string(least), std::to_string(most)});
            return Say("{1} must be {2} of {3} bytes, not {4} ({5})",
                       {name, what, range, std::to_string(bytes.size()), Quoted(word)});
        }
        return {};
    };
}

Check ReadableFile() {
    return [](const std::string& name, const std::string& word) -> std::string {
        const std::string problem = ReadProblem(word);
        return problem.empty() ? std::string() : Say("cannot read {1} {2}: {3}", {name, Quoted(word), problem});
    };
}

// Runs the plain read check first, then tries a real load through the library, and only after a
// failed load looks at the first bytes to explain why it failed.
std::string ImageProblem(const std::string& path) {
    const std::string problem = ReadProblem(path);
    if (!problem.empty()) return problem;
    void* image = KD_Image_Init();
    // A null handle stands as result -3, so the code below takes the same path as a load that
    // failed.
    const int loaded = image ? KD_Image_Load(image, path.c_str()) : -3;
    // The handle is cleared right after loading, before the result is looked at, so no return
    // below leaves it allocated.
    if (image) KD_Image_Clear(image);
    // A result of -1 is taken as a successful load.
    if (loaded == -1) return {};
    const std::string type = PictureType(path);
    // For -4 the library went by the file name; when the bytes still show a known picture type,
    // the message adds which one so the user can rename the file.
    if (loaded == -4)
        return Say("its name does not end in a picture type the library reads (.bmp, .gif, .jpg, .jpeg, .png, "
                   ".tif, .tiff, in lower case)") +
               (type.empty() ? std::string() : Say("; it holds a {1} picture", {type}));
    if (type.empty()) return Say("it is not a picture (it does not start like a BMP, PNG, JPEG, GIF or TIFF file)");
    return Say("it starts as a {1} picture but does not load: it is cut short, damaged, of another type than its "
               "name says or larger than 16384 dots a side",
               {type});
}

Check ImageFile() {
    return [](const std::string& name, const std::string& word) -> std::string {
        const std::string problem = ImageProblem(word);
        return problem.empty() ? std::string() : Say("{1} {2} cannot be printed: {3}", {name, Quoted(word), problem});
    };
}

Check NewFile() {
    return [](const std::string& name, const std::string& word) -> std::string {
        // An empty word is refused here, because an empty path would otherwise be taken as the
        // current folder.
        if (word.empty()) return Say("{1} must be a file name", {name});
        std::error_code error;
        if (fs::is_directory(word, error)) return Say("{1} {2} is a folder, not a file name", {name, Quoted(word)});
        const fs::path parent = fs::path(word).parent_path();
        // A bare name such as "out.bin" has no parent, so the current folder "." is the one
        // checked for existence and write access.
        const std::string folder = parent.empty() ? "." : parent.string();
        if (!fs::is_directory(folder, error))
            return Say("cannot write {1} {2}: the folder {3} does not exist", {name, Quoted(word), Quoted(folder)});
        std::string why;
        if (!FolderWritable(folder, &why))
            return Say("cannot write {1} {2} in {3}: {4}", {name, Quoted(word), Quoted(folder), why});
        return {};
    };
}

Check NewFolder() {
    return [](const std::string& name, const std::string& word) -> std::string {
        std::error_code error;
        // lexically_normal folds "a/./b" and "a/x/../b" into "a/b" without touching the disk; a
        // trailing slash stays, which the filename test below relies on.
        const fs::path path = fs::path(word).lexically_normal();
        // An existing path must be a folder that can be written into; nothing else is checked for
        // it.
        if (fs::exists(path, error)) {
            if (!fs::is_directory(path, error)) return Say("{1} {2} is a file, not a folder", {name, Quoted(word)});
            std::string why;
            if (!FolderWritable(path.string(), &why))
                return Say("cannot write into {1} {2}: {3}", {name, Quoted(word), why});
            return {};
        }
        // For a missing folder only its parent must exist: "out/new" is accepted when "out"
        // exists, while "a/b/c" with "a/b" missing is refused.
        fs::path parent = fs::absolute(path, error).parent_path();
        // With a trailing slash, "out/new/" becomes absolute "/cwd/out/new/", whose parent_path is
        // "/cwd/out/new"; one more step gives "/cwd/out".
        if (path.filename().empty()) parent = parent.parent_path();  // "dir/" names dir
        if (!fs::is_directory(parent, error))
            return Say("{1} {2}: the folder {3} does not exist (only the last folder of the path is created)",
                       {name, Quoted(word), Quoted(parent.string())});
        std::string why;
        // Write access is tested on the parent, since that is where the last folder will be
        // created.
        if (!FolderWritable(parent.string(), &why)) return Say("cannot create {1} {2}: {3}", {name, Quoted(word), why});
        return {};
    };
}

}  // namespace orvpw::cli
