// What a language model is asked and must answer, whatever service runs it: the prompt of a
// batch, the response schema with its field descriptions (which the model reads as its
// instructions), and the validation of the answer text into typed clusters.
// Stateless: safe from several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/engines/engine.h"
#include "platform/json_text.h"

namespace vextora {

// One field of the answer's cluster type, as the schema describes it to the model.
struct SchemaField {
    std::string_view name;
    std::string_view type;  // "STRING", "INTEGER", "NUMBER" or "ARRAY" (of integers)
    std::string_view description;
};

// The ten fields in schema order, with the descriptions sent exactly as written.
const std::vector<SchemaField>& schema_fields();

// The prompt of a batch: five fixed lines, one "[i] ..." line per text, an empty last line. A
// text with frequency above 1 reads "[i] {frequency} users reported: {text}".
std::string build_prompt(const std::vector<EngineText>& batch);

// Parses and validates the model's answer text: an object with "clusters", a list of objects each
// holding the ten fields with values of their types and within the ranges the schema names
// (criticality, urgency and impact 1 to 10, confidence 0 to 1, users affected 0 to 1,000,000,000).
// A whole-valued number (7.0) is taken for an integer field; a fraction or a text is not. An
// integer confidence is held as a double. Members the schema does not name are dropped. Indices
// are not checked against the batch here: the run ignores those outside it. Throws
// std::runtime_error saying what is wrong.
BatchAnalysisResult parse_batch_analysis(std::string_view answer_text);

}  // namespace vextora
