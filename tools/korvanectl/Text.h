// Text and bytes at the tool's edges: the library speaks UTF-16 code units,
// the terminal and files UTF-8; parameter blocks travel as hex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanectl {

// UTF-8 to UTF-16 code units, one per wchar_t on every build. Bytes that are
// not UTF-8 become U+FFFD.
std::wstring Widen(const std::string& utf8);
// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(const std::wstring& units);

// A block written as hex digits, two a byte; blanks may stand between bytes
// and an optional "0x" in front is allowed. Nothing for an odd number of
// digits or for other characters; `problem` then says which.
std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text, std::string& problem);
std::string HexString(const std::vector<std::uint8_t>& bytes);
// Sixteen bytes a line: offset, bytes, and the printable ones as text.
std::string HexDump(const std::vector<std::uint8_t>& bytes);

// A whole decimal number that fits in 64 bits, nothing else.
std::optional<std::uint64_t> ParseCount(const std::string& text);

// The candidates a mistyped word most likely meant: those the word begins,
// or those within two edits of it, the closest first. Empty when none is near.
std::vector<std::string> SimilarWords(const std::string& word, const std::vector<std::string>& candidates);

// "; did you mean 'x'?" (or 'x' or 'y', ...) for the candidates SimilarWords
// finds, or "" when none is near.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

// Why a typed path or file name (`what`: "the module path") may not be what
// was meant: it is wrapped in quote marks the shell passed on, or begins or
// ends with white space. "" when it looks as typed on purpose.
std::string TypingHint(const std::string& text, const std::string& what);

// Refuses text with a NUL character inside, which would cut it short where
// it reaches the library or the system: throws UsageError naming `what`.
void RefuseNul(const std::string& text, const std::string& what);

// The words of a line as a POSIX shell splits them, without its expansions
// ($, *, ~ and the rest stay as they are): blanks and tabs part words; '...'
// keeps what it holds as it is; "..." too, but a backslash there keeps a
// following ", \, $ or ` as it is; a backslash elsewhere keeps the next
// character; a # that begins a word starts a comment to the end. Nothing when
// a quote is not closed or the line ends in a backslash; `problem` says which.
std::optional<std::vector<std::string>> ShellWords(const std::string& line, std::string& problem);

// Whether two texts differ at most in the letter case of ASCII letters (the
// letters of hardware ids).
bool EqualIgnoringCase(const std::string& a, const std::string& b);

// A message of the library as a terminal shows it: its "\r\n" line ends as
// "\n", and one at the end.
std::string Printable(const std::string& text);
// One line of the log: errors stand out with a prefix of their own.
std::string LogLine(unsigned char level, const std::string& message);

}  // namespace korvanectl
