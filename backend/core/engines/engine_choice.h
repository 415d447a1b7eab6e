// Which engine analyses a run's texts: the setting ANALYSIS_ENGINE, or the engine a caller asks
// for (`vextora analyze --engine`), with "auto" meaning Gemini when a key is set and the built-in
// local engine otherwise. Pure; safe from several threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace vextora {

enum class EngineKind { gemini, local, openai };

struct EngineChoice {
    EngineKind kind = EngineKind::gemini;
    // For every engine but Gemini, the run's one line that names the engine and why it was chosen.
    std::string announcement;
};

// "gemini", "local", "openai": the name the settings, the command line and the metrics use.
std::string_view engine_name(EngineKind kind);

// What a user reads: "Gemini", "the local engine", "an OpenAI-compatible server".
std::string_view engine_label(EngineKind kind);

// The engine of a stored run from its metrics row; runs from before the engine was recorded
// were all Gemini's.
EngineKind engine_of_stored_name(std::string_view name);

// Chooses from `requested` ("auto", "gemini", "local", "openai") when given, else from the
// settings' ANALYSIS_ENGINE. Throws std::invalid_argument naming the allowed values for anything
// else.
EngineChoice choose_engine(const Settings& settings, const std::optional<std::string>& requested = std::nullopt);

// The key under which the feedback cache keeps an engine's answer for a text whose hash is
// `text_hash`: the hash itself for Gemini (the cache's original form), and for another engine a
// hash of "{engine}:{model}:{text hash}", so that an answer of one engine or model is never
// served for another. The local engine does not use the cache.
std::string cache_key(EngineKind kind, std::string_view model, std::string_view text_hash);

}  // namespace vextora
