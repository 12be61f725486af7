#include "ApoDiagnosis.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "RecordedModules.h"
#include "Snapshot.h"
#include "machinefile/Fields.h"
#include "machinefile/Vocabulary.h"

namespace korvanectl {

namespace {

using Json = nlohmann::ordered_json;
namespace field = machinefile::field;
using machinefile::FxAnswerKind;
using machinefile::RegistryForm;

// Whether a value in its file form is of this kind: an answer's or a
// registry value's one member is named by it.
bool Holds(const Json& form, FxAnswerKind kind) {
  return form.contains(machinefile::Name(machinefile::kFxAnswerKinds, kind));
}
bool Holds(const Json& form, RegistryForm kind) {
  return form.contains(machinefile::Name(machinefile::kRegistryForms, kind));
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// The member of `object` whose name is `name` in any letter case (registry
// value names are), or null.
const Json* Named(const Json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (Lower(it.key()) == Lower(name)) return &it.value();
  }
  return nullptr;
}

// The type of a value as the policy-configuration object answers it, or as
// the registry holds it where no answer was recorded: "number", "block",
// "text", or another word.
std::string TypeOf(const Json* answer, const Json& stored) {
  const Json& form = answer != nullptr ? *answer : stored;
  if (Holds(form, FxAnswerKind::Ui4) || Holds(form, RegistryForm::Dword)) return "a number (VT_UI4)";
  if (Holds(form, FxAnswerKind::Blob) || Holds(form, RegistryForm::Binary)) return "a block (VT_BLOB)";
  if (Holds(form, FxAnswerKind::Text) || Holds(form, RegistryForm::Sz)) return "text (VT_LPWSTR)";
  if (Holds(form, RegistryForm::MultiSz)) return "a list of texts (REG_MULTI_SZ)";
  if (Holds(form, RegistryForm::Qword)) return "a 64-bit number (REG_QWORD)";
  return "a value of another type";
}

}  // namespace

std::string StatusValueName(const CatalogueEntry& entry) {
  return entry.moduleGuid + "," + std::to_string(StatusPropertyId(entry.type).value_or(0));
}

std::string WhyApoValueUnread(const CatalogueEntry& entry, const std::string& valueName, ApoValueKind kind) {
  Json document;
  try {
    korvane::snapshot::Options options;
    options.parameters = korvane::snapshot::ParameterIds();  // no DSP reads: only the endpoints matter here
    document = korvane::snapshot::TakeSnapshot(options).document;
  } catch (const std::exception&) {
    return "";
  }
  const Json classes = document.value(field::kClasses, Json::object());
  if (!classes.value(field::kPolicyConfig, true)) {
    return "this machine has no policy-configuration object (its class is not registered), through which APO "
           "values are read";
  }
  for (const Json& endpoint : document.value(field::kEndpoints, Json::array())) {
    if (Lower(endpoint.value(field::kGuid, "")) != Lower(entry.endpointGuid)) continue;
    const Json properties = endpoint.value(field::kFxProperties, Json::object());
    const Json answers = endpoint.value(field::kFxAnswers, Json::object());
    const Json* stored = Named(properties, valueName);
    const Json* answer = Named(answers, valueName);
    if (stored == nullptr) return "the endpoint's FX properties hold no value " + valueName;
    if (answer != nullptr && Holds(*answer, FxAnswerKind::Failed)) {
      return "the policy-configuration object fails to read " + valueName + " (" +
             answer->value(machinefile::Name(machinefile::kFxAnswerKinds, FxAnswerKind::Failed), "") + ")";
    }
    if (answer != nullptr && Holds(*answer, FxAnswerKind::Empty)) {
      return "the policy-configuration object answers no value for " + valueName;
    }
    const std::string type = TypeOf(answer, *stored);
    const std::string wanted = kind == ApoValueKind::kStatus ? "a number (VT_UI4)" : "a block (VT_BLOB)";
    if (type != wanted) return "the value " + valueName + " is " + type + ", not " + wanted;
    return "";
  }
  return "";
}

}  // namespace korvanectl
