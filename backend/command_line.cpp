/*
 * Prepares the database, parses the arguments and turns the chosen subcommand into an exit code.
 * Only analyze does work of its own: it loads the file and reports how many texts came out of it.
 * The three reporting commands print the program's help, while serve, or no command, ends with a
 * line about the desktop window. The exit code is 0 on success, 1 when analyze throws and 2 when
 * the arguments do not parse.
 */
#include "command_line.h"

#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "console.h"
#include "data_loader.h"
#include "database.h"

namespace vextora {
namespace {

constexpr const char* kDescription = "Vextora - Decision Intelligence Platform";
constexpr const char* kCommandGroup = "Available commands";

struct ParsedCommandLine {
    std::optional<std::string> command;
    std::string file;
    std::string output = "report.json";
};

int analyze_command(const std::string& file) {
    try {
        const Table table = load_file(file);
        const auto texts = flatten_rows(table);
        print_line("Loaded " + std::to_string(texts.size()) + " feedback texts from " + file + ".");
        return 0;
    } catch (const std::exception& e) {
        print_line(e.what());
        return 1;
    }
}

}  // namespace

int run_command_line(int argc, char** argv) {
    // Before parsing, so that even a call for help leaves a ready database; a database that
    // cannot be prepared does not stop the program, and later operations report their own.
    try {
        init_db();
    } catch (const std::exception& e) {
        print_line(std::string("Failed to init DB: ") + e.what());
    }

    CLI::App app{kDescription, "vextora"};
    // No subcommand is accepted too, and falls through to the last lines below.
    app.require_subcommand(0, 1);

    // The options bind to these members by reference and parse() writes into them, so this object
    // must outlive that call.
    ParsedCommandLine parsed;
    CLI::App* analyze = app.add_subcommand("analyze", "Analyze a feedback file (CSV/JSON)");
    analyze->add_option("file", parsed.file, "Path to the file to analyze")->required();
    CLI::App* summary = app.add_subcommand("summary", "Show summary of analyzed feedback");
    CLI::App* top_issues = app.add_subcommand("top-issues", "Show top priority issues");
    CLI::App* export_report = app.add_subcommand("export-report", "Export report to JSON");
    export_report->add_option("--output", parsed.output, "Output file path")->capture_default_str();
    CLI::App* serve = app.add_subcommand("serve", "Run App");
    for (CLI::App* command : {analyze, summary, top_issues, export_report, serve}) {
        command->group(kCommandGroup);
    }

    // The help of the program itself; once a command is parsed, help() would describe it.
    const std::string program_help = app.help();
    // Both help exceptions derive from ParseError, so their handlers must stay ahead of it;
    // otherwise --help would end with 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // Called for the message it prints; its own code is dropped in favour of 2.
        app.exit(error);
        return 2;
    }

    if (analyze->parsed()) return analyze_command(parsed.file);
    if (summary->parsed() || top_issues->parsed() || export_report->parsed()) {
        std::cout << program_help << std::flush;
        return 0;
    }
    print_line("The desktop window is not available in this build yet.");
    return 0;
}

}  // namespace vextora
