/*
 * Turns the program's arguments into one command, runs it and returns the exit status.
 * run_command_line first prepares the database, then declares the subcommands, whose options write
 * into one shared ParsedCommandLine, and after parsing calls the function of the command that was
 * given. An analysis is put together here, from run options and product placement to the closing
 * messages; result, job and account commands go to functions declared elsewhere. The team server
 * and the desktop window are separate programs that take over this process, so control comes back
 * from them only on failure.
 */
#include "cli/command_line.h"
#include "cli/interrupt.h"
#include "cli/run_commands.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/result_commands.h"
#include "cli/user_commands.h"
#include "core/analysis.h"
#include "core/batch_jobs.h"
#include "core/cancellation.h"
#include "core/config.h"
#include "core/console.h"
#include "core/data_loader.h"
#include "core/storage/database.h"
#include "core/guard.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "core/reports.h"

namespace vextora {
namespace {

constexpr const char* kDescription = "Vextora - Decision Intelligence Platform";
constexpr const char* kCommandGroup = "Available commands";
// The status of an analysis that stored results but could not analyse every text.
constexpr int kIncompleteStatus = 3;

// One object serves all subcommands, and some fields, such as username, role and format, are
// filled by more than one of them. That works because a command line names at most one command.
// CLI11 holds references to these fields, so the object must outlive the parsing. The initial
// values double as the defaults that the help prints where capture_default_str is used.
struct ParsedCommandLine {
    std::string file;
    std::string engine;  // empty: the setting ANALYSIS_ENGINE
    std::string product;  // empty: the product of the file's header and name
    std::string mode;    // empty: the setting ANALYSIS_MODE
    std::string columns;  // empty: the setting FEEDBACK_COLUMNS
    // Holds just the roles named by an option; a role that is absent here was not given on the
    // command line.
    std::map<ColumnRole, std::string> role_columns;
    std::string output = "report.json";
    std::string texts_output = "texts.csv";
    ResultRequest results;  // summary, top-issues, export-report
    std::string format = "text";
    bool dry_run = false;     // analyze: the estimate only
    bool batch_job = false;   // analyze: sent as one Gemini batch job
    bool resume = false;      // jobs: wait for the open jobs and store their results
    std::string username;     // users add, set-role, remove
    std::string role;         // users add, set-role
    std::string listen = "127.0.0.1:8080";  // server
    unsigned upload_limit_mib = 512;         // server
    unsigned workers = 2;                    // server
    unsigned silent_worker_limit = 120;      // server
};

constexpr const char* kAnalyzeExamples =
    "Examples:\n"
    "  vextora analyze feedback.csv\n"
    "  vextora analyze reviews.json --engine local\n"
    "  vextora analyze reviews.csv --mode topics --dry-run\n"
    "  vextora analyze export.csv --columns content,title --date-column at --rating-column score\n"
    "  vextora analyze reviews_april.csv --product \"Payments app\"";

// What every run needs to know: where the settings live, the keys and the engines.
std::string program_footer() {
    // Put together at run time, because the path of the settings file comes from a call and the
    // help should show the one in use.
    return "Settings are read from the shell and from " + ENV_FILE().string() +
           " (the settings file; the desktop window's settings page writes it).\n"
           "Engines (ANALYSIS_ENGINE): auto (the default) analyses with Gemini when GEMINI_API_KEY is set "
           "and with the built-in local engine otherwise, which needs no key and sends nothing out; gemini "
           "needs GEMINI_API_KEY; openai needs OPENAI_BASE_URL and OPENAI_MODEL (OPENAI_API_KEY when the "
           "server asks for one).\n"
           "Run 'vextora COMMAND --help' for a command's options and an example.";
}

// Places the run's file id in a product before the run stores its results, so that the statuses
// of the product's export before carry over to it. Nullopt, placing nothing, when the file cannot
// be read (the run then says why) or the database fails (said on the console).
std::optional<ProductPlacement> place_run(const std::string& file_id,
                                          const ParsedCommandLine& parsed) {
    std::vector<std::string> columns;
    try {
        // Loaded here for the column names alone; the run is handed the path, not this table.
        columns = load_file(parsed.file).columns;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The folder is dropped, so "exports/reviews_april.csv" is placed as "reviews_april.csv" and
    // the same export is named alike wherever it lies.
    const std::string name = std::filesystem::path(parsed.file).filename().string();
    // A failure in the database gives the empty placement passed as the second argument, so the
    // analysis goes ahead without a product.
    return guarded("Error placing the file in a product", std::optional<ProductPlacement>(), [&] {
        return std::optional<ProductPlacement>(place_in_product(
            file_id, name, columns,
            parsed.product.empty() ? std::nullopt
                                   : std::optional<std::string_view>(parsed.product)));
    });
}

int analyze_command(const ParsedCommandLine& parsed) {
    // A new id for each call: analysing the same file twice gives two separate ids.
    const std::string file_id = crypto::random_uuid4();
    RunOptions options;
    // Options are set only when given; otherwise the members of RunOptions stay as they were made,
    // which leaves the choice to the settings.
    if (!parsed.engine.empty()) options.engine = parsed.engine;
    if (!parsed.mode.empty()) options.mode = parsed.mode;
    if (!parsed.columns.empty() || !parsed.role_columns.empty()) {
        // A role option alone also makes a request, with the text columns at auto: "--date-column
        // at" by itself gives the request of "auto" plus date = at. With neither kind of option,
        // options.columns is left alone.
        ColumnRequest request = ColumnRequest::from_text(parsed.columns.empty() ? "auto" : parsed.columns);
        request.role_columns = parsed.role_columns;
        options.columns = std::move(request);
    }
    // Returns before the file is placed in a product, so an estimate leaves no product entry
    // behind for its unused file id.
    if (parsed.dry_run) return print_estimate(parsed.file, options);
    // Declared before the interrupt handler that refers to it, and so destroyed after it. Both
    // must live until the run returns, since options keeps a pointer to the cancellation.
    Cancellation cancellation;
    const InterruptCancels interrupt(cancellation);
    options.cancellation = &cancellation;
    const std::optional<ProductPlacement> placement = place_run(file_id, parsed);
    // Both kinds of run take the same arguments and report through the same RunOutcome, so
    // everything below serves either.
    const RunOutcome outcome = parsed.batch_job ? run_as_batch_job(parsed.file, file_id, nullptr, {}, options)
                                                : run_analysis_with_notes(parsed.file, file_id, nullptr, {}, options);
    if (outcome.stored) print_line("Results stored under file id " + file_id + ".");
    for (const std::string& note : outcome.notes) print_line(note);
    // The placement was made before the run, so it has to be undone when the run stored nothing.
    // The exception is an outcome that names a batch job: its results may still be collected later
    // under this file id, and the placement must then be there.
    if (placement && outcome.stored) {
        // The line has three endings: a matched earlier file is named, a product joined without
        // such a match ends in a full stop, and a product just made is marked as new.
        print_line(
            "Product: " + placement->product.name +
            (placement->matched_filename.empty()
                 ? std::string(placement->joined ? "." : " (new).")
                 : ", after " + placement->matched_filename + " (the same columns, a like name)."));
    } else if (placement && outcome.batch_job.empty()) {
        // Nothing stored, nothing to compare: the file id names no export of the product.
        guarded("Error placing the file in a product", [&] { forget_product_of(file_id); });
    }
    // The order decides which status wins: a cancelled run reports that even if it stored
    // something, then a run without results gives 1, and only a stored run is asked whether it
    // covered every text (0) or not (3).
    if (outcome.cancelled) return kCancelledStatus;
    if (!outcome.stored) return 1;
    return outcome.partial.complete() ? 0 : kIncompleteStatus;
}

// Hands the process over to the team server's program beside this executable, which alone links
// the HTTP server. Returns only when that fails, with the exit status 1 after saying why.
int start_team_server(const ParsedCommandLine& parsed) {
    try {
        replace_process(executable_path().parent_path() / SERVER_PROGRAM,
                        {std::string(DATABASE_READY_ARGUMENT), "--listen", parsed.listen, "--upload-limit",
                         std::to_string(parsed.upload_limit_mib), "--workers", std::to_string(parsed.workers), "--silent-worker-limit",
                         std::to_string(parsed.silent_worker_limit)});
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: ") + e.what());
    }
    return 1;
}

// Hands the process over to the desktop program beside this executable. Returns only when that
// fails, with the exit status 1 after saying why.
int open_desktop_window() {
    try {
        // Takes no options of its own, so only the argument about the database is passed.
        replace_process(executable_path().parent_path() / DESKTOP_PROGRAM, {std::string(DATABASE_READY_ARGUMENT)});
    } catch (const std::exception& e) {
        print_error_line(std::string("Error: ") + e.what());
    }
    return 1;
}

}  // namespace

int run_command_line(int argc, char** argv) {
    // Runs before parsing, for every command line, and thus before read_database_only can apply. A
    // failure is reported but does not end the program, so the help stays available when the
    // database cannot be opened.
    guarded("Failed to init DB", [] { init_db(); });

    CLI::App app{kDescription, "vextora"};
    // No command at all is allowed and ends in the desktop window at the bottom; two commands in
    // one line are refused.
    app.require_subcommand(0, 1);

    ParsedCommandLine parsed;
    CLI::App* analyze = app.add_subcommand("analyze", "Analyze a feedback file (CSV/JSON)");
    analyze->add_option("file", parsed.file, "Path to the file to analyze")->required();
    // The check applies to a value that was given, so a missing option keeps the field empty,
    // which analyze_command reads as "use the setting". A misspelt engine is refused during
    // parsing, before any file is read.
    analyze->add_option("--engine", parsed.engine,
                        "The engine for this run: auto (Gemini when GEMINI_API_KEY is set, else local), gemini, "
                        "local or openai; default: the setting ANALYSIS_ENGINE")
        ->check(CLI::IsMember({"auto", "gemini", "local", "openai"}));
    analyze->add_option("--mode", parsed.mode,
                        "What a model engine reads: batches (every distinct text) or topics (a sample of each "
                        "topic the built-in engine finds, at a fraction of the requests); default: the setting "
                        "ANALYSIS_MODE")
        ->check(CLI::IsMember({"batches", "topics"}));
    analyze->add_option("--columns", parsed.columns,
                        "The columns that hold the feedback text: auto (detected) or NAME,NAME; default: the setting "
                        "FEEDBACK_COLUMNS, or every column when it is empty");
    static const std::pair<ColumnRole, const char*> kRoleOptions[] = {
        {ColumnRole::date, "--date-column"},
        {ColumnRole::rating, "--rating-column"},
        {ColumnRole::source, "--source-column"},
        {ColumnRole::id, "--id-column"},
    };
    for (const auto& [role, option] : kRoleOptions) {
        // The callback runs later, inside app.parse, when this loop is over: the role is therefore
        // copied into it, while parsed is held by reference. It runs only for an option that was
        // given, which keeps unnamed roles out of the map.
        analyze->add_option_function<std::string>(
            option, [&parsed, role = role](const std::string& name) { parsed.role_columns[role] = name; },
            std::string("The column with each row's ") + std::string(role_name(role)) +
                " (under --columns auto it is detected)");
    }
    analyze->add_option(
        "--product", parsed.product,
        "The product the file's feedback is about: its analysis is compared with that product's "
        "earlier exports only; default: the product of an earlier export with the same columns and "
        "a "
        "like name, else a new one named after the file");
    analyze->add_flag("--batch-job", parsed.batch_job,
                      "Send all requests to Gemini as one batch job (half the price, answered within hours); "
                      "`vextora jobs --resume` collects it if the program stops meanwhile");
    CLI::App* jobs = app.add_subcommand("jobs", "List the batch jobs not yet collected");
    jobs->add_flag("--resume", parsed.resume, "Wait for each open batch job and store its results");
    analyze->add_flag("--dry-run", parsed.dry_run,
                      "Only estimate: texts, distinct texts already cached, requests, input tokens and the expected "
                      "time at the current settings; nothing is sent or stored");
    analyze->footer(kAnalyzeExamples);
    CLI::App* summary = app.add_subcommand("summary", "Show summary of analyzed feedback");
    CLI::App* top_issues = app.add_subcommand("top-issues", "Show top priority issues");
    // A limit of 0 is refused while parsing, so the command can count on at least one issue being
    // asked for.
    top_issues->add_option("--limit", parsed.results.limit, "How many issues to show")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{1000000}));
    CLI::App* export_report = app.add_subcommand("export-report", "Export report to JSON");
    export_report->add_option("--output", parsed.output, "Output file path")->capture_default_str();
    CLI::App* export_texts =
        app.add_subcommand("export-texts", "Export every original text with its issue to CSV");
    export_texts->add_option("--output", parsed.texts_output, "Output file path")
        ->capture_default_str();
    // Four commands bind the same field; each still has its own option, so --file-id is written
    // after the command's name.
    for (CLI::App* results : {summary, top_issues, export_report, export_texts}) {
        results->add_option("--file-id", parsed.results.file_id,
                            "Show the analysis stored under this file id (default: the most recent; "
                            "'vextora files' lists them)");
    }
    CLI::App* files = app.add_subcommand("files", "List every stored analysis, newest first");
    for (CLI::App* scripted : {summary, top_issues, files}) {
        scripted->add_option("--format", parsed.format, "text (the default) or json, for scripts")
            ->check(CLI::IsMember({"text", "json"}));
    }
    summary->footer("Example: vextora summary --format json");
    top_issues->footer("Example: vextora top-issues --limit 10 --file-id 1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
    export_report->footer("Example: vextora export-report --output issues.json");
    export_texts->footer(
        "One row per original text: its issue's rank, topic and status, the row's date, rating, "
        "source and reference, and the text.\nExample: vextora export-texts --output texts.csv");
    files->footer("Example: vextora files --format json");
    CLI::App* serve = app.add_subcommand("serve", "Run App");
    serve->footer("Opens the desktop window: sign in, upload files, analyse them and browse the dashboard. "
                  "Running vextora without a command does the same.");
    CLI::App* server = app.add_subcommand("server", "Serve the dashboard to the team's browsers");
    server->add_option("--listen", parsed.listen, "HOST:PORT to listen on")->capture_default_str();
    // The upper bound is 2^20 MiB, which is 1 TiB; 0 is refused.
    server->add_option("--upload-limit", parsed.upload_limit_mib, "The largest upload, in MiB")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1u << 20));
    server->add_option("--workers", parsed.workers, "Analyses run side by side")
        ->capture_default_str()
        ->check(CLI::Range(1u, 64u));
    // Accepts from 3 seconds up to 86400, which is one day.
    server
        ->add_option("--silent-worker-limit", parsed.silent_worker_limit,
                     "Seconds after which a running analysis whose worker, in any server process on the database, "
                     "stopped reporting is failed")
        ->capture_default_str()
        ->check(CLI::Range(3u, 86400u));
    server->footer(
        "Serves the pages and the operations of the desktop window to any browser, for the accounts that "
        "'vextora users add' makes, each within its role. TLS is the job of a reverse proxy in front of it.\n"
        "Example: vextora server --listen 127.0.0.1:8080");
    CLI::App* users = app.add_subcommand("users", "Manage the team server's accounts and roles");
    // Unlike the program itself, this command needs one of its own subcommands: "vextora users"
    // alone is a parse error and ends with status 2.
    users->require_subcommand(1);
    // The name and role are arguments, but the password has no option, so it does not show up in
    // the process's argument list.
    CLI::App* users_add = users->add_subcommand("add", "Add an account (the password from standard input)");
    users_add->add_option("name", parsed.username, "The account's user name")->required();
    // No check is attached to the role, so the word reaches add_user_command as it was typed.
    users_add->add_option("--role", parsed.role, "admin, analyst or viewer")->required();
    CLI::App* users_list = users->add_subcommand("list", "List the accounts with their roles");
    CLI::App* users_set_role = users->add_subcommand("set-role", "Give an account another role");
    users_set_role->add_option("name", parsed.username, "The account's user name")->required();
    users_set_role->add_option("role", parsed.role, "admin, analyst or viewer")->required();
    CLI::App* users_remove = users->add_subcommand("remove", "Remove an account and end its sessions");
    users_remove->add_option("name", parsed.username, "The account's user name")->required();
    users->footer(
        "Roles: admin (accounts, settings, keys and all an analyst does), analyst (uploads, analyses, columns, "
        "triage, exports), viewer (reads, filters, exports).\n"
        "Example: printf '%s\\n' 'a long passphrase' | vextora users add maria --role analyst");
    for (CLI::App* command :
         {analyze, summary, top_issues, export_report, export_texts, files, serve, server, users}) {
        command->group(kCommandGroup);
    }
    app.footer(program_footer());

    try {
        // CLI11 reports a request for help as an exception as well. Both help types derive from
        // ParseError, so they must be caught before it, or asking for help would end with status
        // 2.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // Prints the help and gives 0, since asking for it is no error.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // Called for the message it prints; the library's own error code is dropped, so that every
        // mistake in the arguments gives the same status, 2.
        app.exit(error);
        return 2;
    }

    // Analysing and the job commands return before the output format is worked out, as neither has
    // a --format option.
    if (analyze->parsed()) return analyze_command(parsed);
    if (jobs->parsed()) return parsed.resume ? resume_jobs_command() : list_jobs_command();
    // The check on --format lets only "text" and "json" through, so whatever is not json here is
    // text, including the default of commands without the option.
    parsed.results.format = parsed.format == "json" ? OutputFormat::json : OutputFormat::text;
    // The commands that only show what is stored open the database for reading only: they work
    // in a data folder the user may only read, and cannot change what they show.
    for (CLI::App* reading : {summary, top_issues, export_report, files}) {
        if (reading->parsed()) read_database_only();
    }
    if (summary->parsed()) return summary_command(parsed.results);
    if (top_issues->parsed()) return top_issues_command(parsed.results);
    if (export_report->parsed()) return export_report_command(parsed.results, parsed.output);
    if (export_texts->parsed()) return export_texts_command(parsed.results, parsed.texts_output);
    if (files->parsed()) return files_command(parsed.results.format);
    // On success the server's program has replaced this one and nothing returns; a value comes
    // back only when the start failed.
    if (server->parsed()) return start_team_server(parsed);
    // The subcommands of users are asked directly; users itself needs no branch, because parsing
    // has made sure that one of them was given.
    if (users_add->parsed()) return add_user_command(parsed.username, parsed.role);
    if (users_list->parsed()) return list_users_command();
    if (users_set_role->parsed()) return set_user_role_command(parsed.username, parsed.role);
    if (users_remove->parsed()) return remove_user_command(parsed.username);
    // Reached by "serve", which has no branch of its own, and by a line without any command.
    return open_desktop_window();
}

}  // namespace vextora
