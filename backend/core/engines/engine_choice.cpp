/*
 * Settles which engine a run uses and carries that choice into names and cache keys. choose_engine
 * resolves the requested word, or else the setting, to an EngineKind plus an announcement.
 * engine_name gives the kind's short word, which engine_of_stored_name turns back and cache_key
 * mixes into its hash, so changing a word makes older stored names read as Gemini and moves the
 * cache keys built from it.
 */
#include "core/engines/engine_choice.h"

#include <stdexcept>

#include "core/engines/openai_engine.h"
#include "platform/crypto.h"

namespace vextora {

std::string_view engine_name(EngineKind kind) {
    switch (kind) {
        case EngineKind::gemini:
            return "gemini";
        case EngineKind::local:
            return "local";
        case EngineKind::openai:
            // Leaves the switch for the return below, which also answers for a value outside the
            // enum.
            break;
    }
    return "openai";
}

std::string_view engine_label(EngineKind kind) {
    switch (kind) {
        case EngineKind::gemini:
            return "Gemini";
        case EngineKind::local:
            return "the local engine";
        case EngineKind::openai:
            break;
    }
    return "an OpenAI-compatible server";
}

EngineKind engine_of_stored_name(std::string_view name) {
    if (name == "local") return EngineKind::local;
    if (name == "openai") return EngineKind::openai;
    // Any other word, an empty one included, counts as Gemini rather than as an error.
    return EngineKind::gemini;
}

EngineChoice choose_engine(const Settings& settings, const std::optional<std::string>& requested) {
    // A request replaces the setting outright: a requested "auto" goes on to the key check even
    // when the setting says local.
    const std::string value = requested ? *requested : settings.text(ANALYSIS_ENGINE);
    const char* const source = requested ? "--engine" : "ANALYSIS_ENGINE";
    constexpr std::string_view kLocalSuffix = ": analysing with the built-in local engine; no text leaves this computer.";
    if (value == "gemini") return EngineChoice{EngineKind::gemini, ""};
    if (value == "openai") {
        return EngineChoice{EngineKind::openai,
                            "Analysing with the OpenAI-compatible server at " + describe_openai_server(settings) + "."};
    }
    if (value == "local") {
        return EngineChoice{EngineKind::local, std::string(source) + " is local" + std::string(kLocalSuffix)};
    }
    if (value == "auto" || value.empty()) {
        if (!settings.text(GEMINI_API_KEY).empty()) return EngineChoice{EngineKind::gemini, ""};
        return EngineChoice{EngineKind::local, "No GEMINI_API_KEY set" + std::string(kLocalSuffix)};
    }
    throw std::invalid_argument(std::string(source) + " must be auto, gemini, local or openai, not '" + value + "'");
}

std::string cache_key(EngineKind kind, std::string_view model, std::string_view text_hash) {
    if (kind == EngineKind::gemini) return std::string(text_hash);
    // With engine openai, model m and text hash ab, the hashed text is "openai:m:ab".
    return crypto::sha256_hex(std::string(engine_name(kind)) + ":" + std::string(model) + ":" + std::string(text_hash));
}

}  // namespace vextora
