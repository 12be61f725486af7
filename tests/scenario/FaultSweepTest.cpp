// Every platform call of a whole session on the demo laptop, made to fail in
// turn: the library must survive each one without a leak, report it the way
// it documents, and never claim a change that did not happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "korvane/Korvane.h"
#include "winsim/DemoMachines.h"

namespace {

const std::wstring kFwPath =
    L"func_01&ven_abcd&dev_1234/emicarray/Subpaths/Subpaths/Modules/{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}/X";
const GUID kFwModule{0xa8e4d2c6, 0x3b1f, 0x4a9e, {0x8d, 0x7c, 0x5f, 0x6e, 0x0b, 0x1a, 0x2c, 0x34}};
const std::wstring kApoPath =
    L"func_01&ven_abcd&dev_1234/espeakers/Subpaths/Modules/{a1b2c3d4-0000-4000-8000-000000000002}/X";
const std::wstring kApoParameter = L"{6c4d2e1f-0a9b-4c8d-9e7f-1a2b3c4d5e6f},12";
const std::wstring kNowhere =
    L"func_01&ven_abcd&dev_1234/espeakers/Modules/{00000000-0000-0000-0000-00000000abcd}/X";
const std::wstring kSpeakersFx =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
    L"{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}\\FxProperties";
const std::wstring kApoStatusKey = L"{a1b2c3d4-0000-4000-8000-000000000002},6";
const std::vector<BYTE> kOldFwBlock{1, 0, 0, 0, 2, 0, 0, 0};
const std::vector<BYTE> kNewBlock{0xde, 0xad, 0xbe, 0xef};

// The texts the library reports failures with, by their fixed beginning.
const std::vector<std::string> kDocumentedTexts{
    // Control operations.
    "Could not find a matching audio module for path: ",
    "Unspecified error occured",
    "Failed to initialize COM! Result: 0x",
    "Call to SetModuleParameter() failed! Result: 0x",
    "Call to GetModuleParameterData() failed! Result: 0x",
    "Call to SetModuleEnablementStatus() failed. Error status: 0x",
    "Call to GetModuleEnablementStatus() failed. Error status: 0x",
    "Call to SetApoPropertyBinaryBlob() failed",
    "Call to GetApoPropertyBinaryBlob() failed",
    "Call to SetApoPropertyDword() failed",
    "Call to GetApoPropertyDword() failed",
    "Parameter size mismatch",
    "Invalid paramaterId format: ",
    "Invalid parameterId format: ",
    // Discovery and conversions.
    "Failed to ",
    "Could not read registry value. ",
    "Unable to open registry key",
    "Unsupported ",
    "Call to CLSIDFromString() API failed with error code: 0x",
    "CoCreateInstance() failed with status: 0x",
    "Device activation failed! Result: 0x",
    "Endpoint interface query failed! Result: 0x",
    "EnumAudioEndpoints failed! Result: 0x",
    "EnumAudioEndpoints() failed with status: ",
    "GetConnector failed! Result: 0x",
    "GetCount() for devices list failed! Result: 0x",
    "GetDataFlow failed! Result: 0x",
    "StringFromCLSID() call failed",
    "pCollection->GetCount() failed with status: ",
    "pCollection->Item() failed with status: ",
    "pEndpoint->GetId() failed with status: ",
    "pEndpoint->OpenPropertyStore() failed with status: ",
    "pProps->GetValue() failed with status: ",
    "Invalid module path: invalid module GUID format",
};

bool Documented(const std::string& text) {
  for (const std::string& prefix : kDocumentedTexts) {
    if (text.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// What one session did, step by step.
struct Session {
  std::vector<std::string> outcomes;  // one per step: "ok", "error: ...", "exception: ..."
  std::optional<bool> fwSet, fwStatusSet, apoSet, apoStatusSet;
  std::vector<std::string> undocumented;
};

class Step {
 public:
  explicit Step(Session& session) : session_(session) {}

  // Runs one exported operation and files its outcome.
  template <class Operation>
  std::optional<bool> operator()(Operation operation) {
    std::wstring error = L"unchanged";
    try {
      const unsigned char result = operation(error);
      if (result == 1) {
        session_.outcomes.push_back("ok");
        return true;
      }
      session_.outcomes.push_back("error: " + Narrow(error));
      if (!Documented(Narrow(error))) session_.undocumented.push_back("error text: " + Narrow(error));
      return false;
    } catch (const std::exception& e) {
      session_.outcomes.push_back(std::string("exception: ") + e.what());
      if (!Documented(e.what())) session_.undocumented.push_back(std::string("exception: ") + e.what());
      return std::nullopt;
    }
  }

 private:
  Session& session_;
};

Session RunSession(ILogger& host) {
  Session session;
  Step step(session);
  Korvane korvane;
  korvane.SetLogger(&host);
  if (step([&](std::wstring& e) { return korvane.Init(e); }) != true) return session;

  session.fwSet = step([&](std::wstring& e) {
    return korvane.SetParameters(kFwPath, L"1", kNewBlock.data(), kNewBlock.size(), e);
  });
  unsigned char block[4] = {};
  step([&](std::wstring& e) { return korvane.GetParameters(kFwPath, L"1", block, sizeof(block), e); });
  session.fwStatusSet = step([&](std::wstring& e) { return korvane.SetModuleStatus(kFwPath, 0, e); });
  unsigned char status = 0;
  step([&](std::wstring& e) { return korvane.GetModuleStatus(kFwPath, status, e); });

  session.apoSet = step([&](std::wstring& e) {
    return korvane.SetParameters(kApoPath, kApoParameter, kNewBlock.data(), kNewBlock.size(), e);
  });
  step([&](std::wstring& e) { return korvane.GetParameters(kApoPath, kApoParameter, block, sizeof(block), e); });
  session.apoStatusSet = step([&](std::wstring& e) { return korvane.SetModuleStatus(kApoPath, 0, e); });
  step([&](std::wstring& e) { return korvane.GetModuleStatus(kApoPath, status, e); });

  step([&](std::wstring& e) { return korvane.GetModuleStatus(kNowhere, status, e); });
  return session;
}

Session RunSession() {
  RecordingLogger host;
  return RunSession(host);
}

// Keeps the messages and throws at one of them (counted from 1; 0: never).
class ThrowingLogger : public RecordingLogger {
 public:
  explicit ThrowingLogger(std::size_t throwAt) : throwAt_(throwAt) {}
  void Log(unsigned char level, const std::wstring& message) override {
    RecordingLogger::Log(level, message);
    if (entries.size() == throwAt_) throw std::runtime_error("the host's logger failed");
  }

 private:
  std::size_t throwAt_;
};

// What the machine holds must agree with what each set reported.
void ExpectMachineAgrees(const winsim::Machine& machine, const Session& session, const std::string& where) {
  const auto fwBlock = winsim::DspParameter(machine, L"hda", 7, 0, kFwModule, 1);
  const auto fwStatus = winsim::DspEnableStatus(machine, L"hda", 7, 0, kFwModule);
  if (session.fwSet) {
    EXPECT_EQ(*fwBlock, *session.fwSet ? kNewBlock : kOldFwBlock) << where;
  }
  if (session.fwStatusSet) {
    EXPECT_EQ(*fwStatus, *session.fwStatusSet ? 0 : 1) << where;
  }
  std::wstring value = kApoParameter;
  for (wchar_t& c : value) c = static_cast<wchar_t>(std::towlower(c));
  const auto apoBlock = machine.GetValue(kSpeakersFx, value);
  if (session.apoSet && *session.apoSet) {
    EXPECT_TRUE(apoBlock && apoBlock->data == kNewBlock) << where;
  }
  if (session.apoSet && !*session.apoSet) {
    EXPECT_FALSE(apoBlock.has_value()) << where;
  }
  const auto apoStatus = machine.GetValue(kSpeakersFx, kApoStatusKey);
  if (session.apoStatusSet) {
    const std::vector<BYTE> off{0, 0, 0, 0};
    EXPECT_EQ(apoStatus.has_value() && apoStatus->data == off, *session.apoStatusSet) << where;
  }
}

// The code a failing call returns, in the form its kind of call reports.
LONG FailureCode(const std::string& call) {
  if (call.rfind("Reg", 0) == 0) return 5;  // access denied
  return static_cast<LONG>(0x80004005u);    // E_FAIL
}

class FaultSweepTest : public PlatformTest {};

TEST_F(FaultSweepTest, SessionRunsCleanWithoutFaults) {
  Use(winsim::BuildDemoLaptop());
  const Session session = RunSession();
  const std::vector<std::string> expected(10, "ok");
  std::vector<std::string> outcomes = session.outcomes;
  // The last step resolves nowhere by design.
  ASSERT_EQ(outcomes.size(), 10u);
  EXPECT_EQ(outcomes.back().rfind("error: Could not find a matching audio module for path: ", 0), 0u);
  outcomes.back() = "ok";
  EXPECT_EQ(outcomes, expected);
  ExpectMachineAgrees(*machine, session, "no fault");
}

TEST_F(FaultSweepTest, EveryPlatformCallMayFail) {
  // Count the calls of one undisturbed session, in order.
  Use(winsim::BuildDemoLaptop());
  winsim::RecordCalls(true);
  RunSession();
  winsim::RecordCalls(false);
  const std::vector<std::string> calls = winsim::RecordedCalls();
  ASSERT_FALSE(calls.empty());

  const winsim::FaultKind kinds[] = {winsim::FaultKind::Fail, winsim::FaultKind::NullResult,
                                     winsim::FaultKind::EmptyList};
  std::map<std::string, unsigned> seen;
  std::size_t covered = 0;
  std::size_t survived = 0;
  for (const std::string& call : calls) {
    const unsigned occurrence = ++seen[call];
    for (const winsim::FaultKind kind : kinds) {
      // A text conversion has no null result to give: "success" there would
      // be the platform lying about the text, which no caller can detect.
      if (kind != winsim::FaultKind::Fail && call == "CLSIDFromString") continue;
      const std::string where = call + " #" + std::to_string(occurrence) + " kind " +
                                std::to_string(static_cast<int>(kind));
      Use(winsim::BuildDemoLaptop());
      winsim::InjectFault({call, occurrence, kind, FailureCode(call)});
      const Session session = RunSession();
      const winsim::LedgerCounts left = winsim::Ledger();
      EXPECT_EQ(left.comObjects, 0) << where;
      EXPECT_EQ(left.coTaskMemBlocks, 0) << where;
      EXPECT_EQ(left.openRegistryKeys, 0) << where;
      EXPECT_EQ(winsim::ThreadComInitCount(), 0) << where;
      for (const std::string& text : session.undocumented) ADD_FAILURE() << where << ": " << text;
      ExpectMachineAgrees(*machine, session, where);
      ++survived;
    }
    ++covered;
  }
  std::cout << "Fault sweep: " << calls.size() << " platform calls counted, " << covered
            << " injection points covered, " << survived << " faulty sessions survived\n";
  EXPECT_EQ(covered, calls.size());
}

// A host logger that throws (a window that is gone, a full disk) at any one
// message of a session: the exception reaches the host from the call that
// logged, and no platform resource or COM entry is left behind.
TEST_F(FaultSweepTest, LoggerMayThrowAtEveryMessage) {
  Use(winsim::BuildDemoLaptop());
  ThrowingLogger listening(0);
  RunSession(listening);
  const std::vector<LogEntry> messages = listening.entries;
  ASSERT_FALSE(messages.empty());

  for (std::size_t throwAt = 1; throwAt <= messages.size(); ++throwAt) {
    const std::string where = "throwing at message " + std::to_string(throwAt) + " of " +
                              std::to_string(messages.size()) + ": " + Narrow(messages[throwAt - 1].message);
    Use(winsim::BuildDemoLaptop());
    ThrowingLogger host(throwAt);
    const Session session = RunSession(host);
    // The same messages in the same order, up to the one that threw.
    ASSERT_GE(host.entries.size(), throwAt) << where;
    EXPECT_TRUE(std::equal(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(throwAt),
                           host.entries.begin()))
        << where;
    EXPECT_NE(std::find(session.outcomes.begin(), session.outcomes.end(), "exception: the host's logger failed"),
              session.outcomes.end())
        << where;
    const winsim::LedgerCounts left = winsim::Ledger();
    EXPECT_EQ(left.comObjects, 0) << where;
    EXPECT_EQ(left.coTaskMemBlocks, 0) << where;
    EXPECT_EQ(left.openRegistryKeys, 0) << where;
    EXPECT_EQ(winsim::ThreadComInitCount(), 0) << where;
    ExpectMachineAgrees(*machine, session, where);
    // Balance what a failure left, so that the next session starts outside COM.
    while (winsim::ThreadComInitCount() > 0) CoUninitialize();
  }
  std::cout << "Throwing-logger sweep: " << messages.size() << " messages, each made to throw\n";
}

}  // namespace
