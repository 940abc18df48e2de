// Settings of the installation: the values that describe one operator's own
// machines and tooling (the built-in destination ladder, the protected
// destinations, some sentences of the disk situation report). They come from
// the embedded resource site.toml (zorvin-core/resources/site.toml, read with
// toml++), whose shipped values are neutral: an empty ladder, no protected
// destinations, neutral sentences. Callers load them once and pass them to
// the functions that use them; nothing here is global and no module reads
// them on its own.
//
// Pure functions, safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zorvin/scan/dest_ladder.hpp"

namespace zorvin::site {

// The configured sentences of the disk situation report.
struct SitrepTexts {
    std::string risk_backup = {};              // closes the risk text
    std::string unproven_backup_restore = {};  // first unproven remark
    std::string plan_c_purpose = {};
    std::string plan_r_backup_restore = {};  // second sentence of plan R's purpose
    std::string plan_p_purpose = {};
};

struct SiteSettings {
    dest_ladder::LadderSettings ladder = {};
    SitrepTexts sitrep = {};
};

class SiteError {
  public:
    enum class Kind {
        Missing,  // no site.toml was built in
        Syntax,   // not TOML
        Invalid,  // a key missing, unknown or of the wrong type
    };

    SiteError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "site settings: " followed by what is wrong.
    std::string message() const;

  private:
    Kind kind_;
    std::string detail_;
};

// Reads settings from TOML text. Every key must be given, with its type;
// unknown keys are refused so that a misspelt setting is not silently lost.
std::expected<SiteSettings, SiteError> parse_settings(std::string_view toml_text);

// The settings of the embedded site.toml.
std::expected<SiteSettings, SiteError> builtin_settings();

}  // namespace zorvin::site
