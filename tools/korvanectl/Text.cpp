#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "Errors.h"
#include "machinefile/Hex.h"
#include "unicode/Unicode.h"

namespace korvanectl {

std::wstring Widen(const std::string& utf8) {
  std::wstring out;
  // The loop has no step of its own: it relies on the decoder moving `at` forward, for undecodable
  // bytes too, or it would never end.
  for (std::size_t at = 0; at < utf8.size();) {
    unicode::AppendUtf16(out, unicode::NextFromUtf8(utf8, at).value_or(unicode::kReplacement));
  }
  return out;
}

std::string Narrow(const std::wstring& units) {
  std::string out;
  for (std::size_t at = 0; at < units.size();) {
    unicode::AppendUtf8(out, unicode::NextFromUtf16(units, at).value_or(unicode::kReplacement));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text, std::string& problem) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  if (text.compare(start, 2, "0x") == 0 || text.compare(start, 2, "0X") == 0) start += 2;
  // Blanks may stand between bytes, never inside one: "de ad" is two bytes,
  // "d ead" a typing error.
  std::vector<std::string> groups;
  std::string group;
  for (std::size_t i = start; i <= text.size(); ++i) {
    if (i == text.size() || blank(text[i])) {
      if (!group.empty()) groups.push_back(group);
      group.clear();
      continue;
    }
    if (machinefile::HexDigit(text[i]) < 0) {
      problem = std::string("'") + text[i] + "' at position " + std::to_string(i + 1) + " is not a hex digit";
      return std::nullopt;
    }
    group.push_back(text[i]);
  }
  std::vector<std::uint8_t> bytes;
  for (const std::string& digits : groups) {
    if (digits.size() % 2 != 0) {
      problem = groups.size() == 1 ? "it has an odd number of hex digits (" + std::to_string(digits.size()) +
                                         "); each byte takes two"
                                   : "'" + digits + "' has an odd number of hex digits; each byte takes two";
      return std::nullopt;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      bytes.push_back(
          static_cast<std::uint8_t>(machinefile::HexDigit(digits[i]) * 16 + machinefile::HexDigit(digits[i + 1])));
    }
  }
  return bytes;
}

std::string HexString(const std::vector<std::uint8_t>& bytes) { return machinefile::HexText(bytes); }

std::string HexDump(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char cell[32];
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    std::snprintf(cell, sizeof cell, "%08zx ", line);
    out += cell;
    std::string printable;
    for (std::size_t i = line; i < line + 16; ++i) {
      // Puts an extra gap before bytes 0 and 8 of a line, splitting it into two halves.
      if (i % 8 == 0) out += ' ';
      if (i < bytes.size()) {
        std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
        out += cell;
        printable.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
      } else {
        // As wide as a printed byte, so the text column of a short last line stays aligned.
        out += "   ";
      }
    }
    out += " |" + printable + "|\n";
  }
  return out;
}

std::optional<std::uint64_t> ParseCount(const std::string& text) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused, even
  // when it is only padded with zeros.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the product would wrap. After 1844674407370955161 a digit 5
    // still fits, but a 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// Edits (insert, delete, replace, swap of neighbours) from one word to another.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the cost of turning the first i letters of a into the first j of b; row and column
  // 0 are pure deletions and insertions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two crossed neighbours cost one edit instead of two replacements: "hlep" is 1 away from
      // "help".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Keeps only the candidates tied at the smallest distance, in the order given; a closer one throws
// out those gathered so far.
std::vector<std::string> SimilarWords(const std::string& word, const std::vector<std::string>& candidates) {
  constexpr std::size_t kFar = 3;
  std::size_t best = kFar;
  std::vector<std::string> similar;
  for (const std::string& candidate : candidates) {
    // A beginning of two letters or more is as good as one typing error.
    const bool begins = word.size() >= 2 && candidate.compare(0, word.size(), word) == 0;
    const std::size_t distance = begins ? 1 : EditDistance(word, candidate);
    if (distance < best) {
      best = distance;
      similar.clear();
    }
    // `best` starts at kFar, so without the second test candidates exactly three edits away would
    // be kept.
    if (distance == best && distance < kFar) similar.push_back(candidate);
  }
  return similar;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::vector<std::string> similar = SimilarWords(word, candidates);
  std::string text;
  for (std::size_t i = 0; i < similar.size(); ++i) {
    text += (i == 0 ? "; did you mean '" : i + 1 == similar.size() ? "' or '" : "', '") + similar[i];
    if (i + 1 == similar.size()) text += "'?";
  }
  return text;
}

std::string TypingHint(const std::string& text, const std::string& what) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return what + " is wrapped in " + (text.front() == '"' ? "double" : "single") +
           " quote marks, which reached the tool as part of it (quoted twice, or quoted where the shell keeps "
           "quotes); leave the inner quotes out";
  }
  if (!text.empty() && blank(text.front())) return what + " begins with white space, which is part of it as typed";
  if (!text.empty() && blank(text.back())) return what + " ends with white space, which is part of it as typed";
  return "";
}

void RefuseNul(const std::string& text, const std::string& what) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string::npos) return;
  throw UsageError(what + " holds a NUL character (\\0) at byte " + std::to_string(nul + 1) +
                   ", which would cut it short there: '" + text.substr(0, nul) + "\\0...'");
}

std::optional<std::vector<std::string>> ShellWords(const std::string& line, std::string& problem) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a word is begun, perhaps an empty one ("")
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '\\') {
      if (++i == line.size()) {
        problem = "it ends in a backslash, which escapes nothing (lines do not continue)";
        return std::nullopt;
      }
      word += line[i];
      inWord = true;
    } else if (c == '\'' || c == '"') {
      const std::size_t open = i;
      for (++i; i < line.size() && line[i] != c; ++i) {
        const bool escapes = c == '"' && line[i] == '\\' && i + 1 < line.size() &&
                             std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos;
        word += line[escapes ? ++i : i];
      }
      if (i == line.size()) {
        problem = std::string("the quote (") + c + ") at column " + std::to_string(open + 1) + " is not closed";
        return std::nullopt;
      }
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  // Sizes must be compared first, because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// A message as a terminal shows it: the call messages carry "\r\n".
std::string Printable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a '\r' only right before '\n'; one standing alone is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

std::string LogLine(unsigned char level, const std::string& message) {
  return (level == 1 ? "error: " : "") + Printable(message);
}

}  // namespace korvanectl
