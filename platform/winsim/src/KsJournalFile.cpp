// The request journal in a file: one line a request, written when the request
// has its answer, the file opened for each line so that the runs of several
// processes in turn add up to one journal.
#include "winsim/KsJournalFile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

#include "DeviceModel.h"

namespace winsim {

namespace {

std::string Hex(const std::vector<BYTE>& bytes, bool elideZeroTail) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t end = bytes.size();
  if (elideZeroTail) {
    while (end > 0 && bytes[end - 1] == 0) --end;
  }
  std::string text;
  text.reserve(end * 2 + 8);
  for (std::size_t i = 0; i < end; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  if (end < bytes.size()) text += "*" + std::to_string(bytes.size() - end);
  if (text.empty()) text = "-";
  return text;
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) narrow.push_back(c > L' ' && c < 0x7F ? static_cast<char>(c) : '?');
  return narrow.empty() ? "-" : narrow;
}

}  // namespace

std::string KsRequestLine(const KsRequest& request) {
  char result[16];
  std::snprintf(result, sizeof(result), "0x%08X", static_cast<unsigned>(request.result));
  return Narrow(request.adapter) + " " + Hex(request.property, false) + " " + std::to_string(request.dataLength) +
         " " + (request.dataNull ? std::string("null") : Hex(request.dataIn, true)) + " " +
         (request.dataNull ? std::string("null") : Hex(request.dataOut, true)) + " " +
         std::to_string(request.bytesReturned) + " " + result;
}

void JournalKsRequestsTo(Machine& machine, const std::string& path) {
  detail::DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  model.journalOn = true;
  model.journalSink = [path, warned = false](const KsRequest& request) mutable {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << KsRequestLine(request) << '\n';
    out.flush();
    if (!out && !warned) {
      // Nobody waits for the journal's answer: say it once, where a person sees it.
      std::fprintf(stderr, "winsim: cannot append to the request journal %s\n", path.c_str());
      warned = true;
    }
  };
}

}  // namespace winsim
