#pragma once
// The one UTF-8 reader of the core. A broken sequence (a stray continuation byte, a
// lead byte without its continuation bytes, a text cut inside a character) is read
// as one stray byte, so that the byte after it starts the next character and no
// byte of the text is swallowed.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvolen::core {

struct Utf8Char {
    char32_t code = 0;  // the character; U+FFFD for a stray byte
    size_t length = 1;  // bytes taken (1 to 4)
    bool valid = true;  // false for a stray byte
};

// The character that starts at text[at] (at < text.size()).
Utf8Char DecodeUtf8(std::string_view text, size_t at);

// Where the text may be cut at byte `at` or before it without cutting a character in two: `at`
// itself when the text ends there or a character starts there, else the start of the character
// the byte there continues (a run of stray continuation bytes is passed over to its start). The
// text's size when `at` lies beyond it.
size_t Utf8CutPoint(std::string_view text, size_t at);

// The text as valid UTF-8: every byte that is not part of a well-formed character (a
// stray byte, an overlong form, a surrogate, a code above U+10FFFF) is written as
// "\xNN", so that a foreign or damaged text can be stored and read by any tool while
// its bytes stay visible. A valid text comes back as it is.
std::string EscapeInvalidUtf8(std::string_view text);

// The text as plain text, for a note that quotes what came from outside (an answer, a log): as
// EscapeInvalidUtf8, and every control byte but tab, line feed and carriage return (NUL and DEL
// included) is written as "\xNN" too. SQLite reads a text only up to its first NUL, and a tool
// that shows it may take a control byte as a command. A plain text comes back as it is.
std::string PlainText(std::string_view text);

}  // namespace tarvolen::core
