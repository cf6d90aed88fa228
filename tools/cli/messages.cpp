// The tool's own messages in the language --lang chose. Each English text is written with
// numbered slots ({1}, {2}, ...) so a translation may put the arguments in its own order.
#include <string>
#include <string_view>
#include <unordered_map>

#include "tools/cli/cli.h"

namespace orvpw::cli {
namespace {

// Translation table keyed by the exact English text that callers pass to Say, built once on the
// first call and kept for the program's life. Keys and values are views of string literals, so
// they never dangle.
const std::unordered_map<std::string_view, std::string_view>& KoreanTexts() {
    static const std::unordered_map<std::string_view, std::string_view> texts = {
        // Checks of command-line words.
        {"{1} must be an integer from {2} to {3}, not {4}", "{1}은(는) {2}부터 {3}까지의 정수여야 합니다. 입력값: {4}"},
        {"{1} must be {2}, not {3}", "{1}은(는) {2}여야 합니다. 입력값: {3}"},
        {"{1} must be {2} or {3}, not {4}", "{1}은(는) {2} 또는 {3}여야 합니다. 입력값: {4}"},
        {"{1} must be one of {2}, not {3}", "{1}은(는) {2} 중 하나여야 합니다. 입력값: {3}"},
        {"{1} must be {2} in pairs of hex digits (e.g. 00A40400), not {3}",
         "{1}은(는) 16진수 두 자리씩 쓴 {2}여야 합니다(예: 00A40400). 입력값: {3}"},
        {"{1} must be {2} of {3} bytes, not {4} ({5})", "{1}은(는) {3}바이트의 {2}여야 합니다. 입력: {4}바이트 ({5})"},
        {"{1} to {2}", "{1}~{2}"},
        {"cannot read {1} {2}: {3}", "{1} {2}을(를) 읽을 수 없습니다: {3}"},
        {"it is a folder", "폴더입니다"},
        {"it is empty", "비어 있습니다"},
        {"its name does not end in a picture type the library reads (.bmp, .gif, .jpg, .jpeg, .png, .tif, "
         ".tiff, in lower case)",
         "이름이 라이브러리가 읽는 그림 형식(.bmp, .gif, .jpg, .jpeg, .png, .tif, .tiff, 소문자)으로 끝나지 "
         "않습니다"},
        {"; it holds a {1} picture", "; 내용은 {1} 그림입니다"},
        {"it is not a picture (it does not start like a BMP, PNG, JPEG, GIF or TIFF file)",
         "그림 파일이 아닙니다(BMP, PNG, JPEG, GIF, TIFF 파일의 시작과 다릅니다)"},
        {"it starts as a {1} picture but does not load: it is cut short, damaged, of another type than its "
         "name says or larger than 16384 dots a side",
         "{1} 그림으로 시작하지만 읽을 수 없습니다: 잘렸거나, 손상되었거나, 이름과 다른 형식이거나, 한 변이 "
         "16384점보다 큽니다"},
        {"{1} {2} cannot be printed: {3}", "{1} {2}은(는) 인쇄할 수 없습니다: {3}"},
        {"{1} must be a file name", "{1}에는 파일 이름이 필요합니다"},
        {"{1} {2} is a folder, not a file name", "{1} {2}은(는) 파일 이름이 아니라 폴더입니다"},
        {"cannot write {1} {2}: the folder {3} does not exist", "{1} {2}을(를) 쓸 수 없습니다: 폴더 {3}이(가) 없습니다"},
        {"cannot write {1} {2} in {3}: {4}", "{3}에 {1} {2}을(를) 쓸 수 없습니다: {4}"},
        {"{1} {2} is a file, not a folder", "{1} {2}은(는) 폴더가 아니라 파일입니다"},
        {"cannot write into {1} {2}: {3}", "{1} {2}에 쓸 수 없습니다: {3}"},
        {"{1} {2}: the folder {3} does not exist (only the last folder of the path is created)",
         "{1} {2}: 폴더 {3}이(가) 없습니다(경로의 마지막 폴더만 만듭니다)"},
        {"cannot create {1} {2}: {3}", "{1} {2}을(를) 만들 수 없습니다: {3}"},
        // The command line.
        {"unknown command '{1}'", "알 수 없는 명령 '{1}'"},
        {"unknown option '{1}'", "알 수 없는 옵션 '{1}'"},
        {"'{1}' takes {2}", "'{1}' 다음에는 {2}이(가) 와야 합니다"},
        {"'{1}' takes {2}, not '{3}'", "'{1}' 다음에는 {2}이(가) 와야 합니다. 입력값: '{3}'"},
        {"needs {1} ({2})", "{1}이(가) 필요합니다 ({2})"},
        {"{1} must be an integer, not '{2}'", "{1}은(는) 정수여야 합니다. 입력값: '{2}'"},
        {"has no option '{1}' (it takes none)", "'{1}' 옵션이 없습니다(옵션을 받지 않습니다)"},
        {"has no option '{1}' (it takes {2})", "'{1}' 옵션이 없습니다(사용할 수 있는 옵션: {2})"},
        {"{1} needs {2}", "{1}에는 {2}이(가) 필요합니다"},
        {"Try '{1}' for more.", "자세한 내용: '{1}'"},
        {"failed", "실패"},
    };
    return texts;
}

}  // namespace

// When Korean() is on and the English text matches a key exactly, the Korean text replaces it; a
// text with no entry goes out in English. Either way, the numbered slots are then filled from
// `arguments`, so a translation may use them in any order.
std::string Say(std::string_view text, std::initializer_list<std::string> arguments) {
    if (Korean()) {
        const auto& korean = KoreanTexts();
        if (const auto found = korean.find(text); found != korean.end()) text = found->second;
    }
    std::string out;
    // The extra 32 bytes are only room for the arguments to avoid some reallocations; longer
    // results still grow normally.
    out.reserve(text.size() + 32);
    for (size_t i = 0; i < text.size(); ++i) {
        // "{N}" with N from 1 to 9 takes the Nth argument; any other brace stays as it is.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
            text[i + 2] == '}') {
            // Slot digits are 1-based and arguments 0-based. For example, Say("{1} to {2}", {"3",
            // "7"}) gives "3 to 7", or "3~7" in Korean. Only one digit is read, so "{10}" is not a
            // slot and is copied as it stands.
            const size_t index = static_cast<size_t>(text[i + 1] - '1');
            // A slot with no matching argument, such as {4} with three arguments, is dropped from
            // the output and nothing is put in its place.
            if (index < arguments.size()) out += *(arguments.begin() + index);
            // Together with the loop's ++i, this skips all three characters of the slot.
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace orvpw::cli
