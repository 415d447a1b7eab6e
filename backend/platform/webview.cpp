/*
 * Hosts the program's pages in a GTK window and carries calls between page script and C++ code. A
 * page call enters on_message on the main thread, runs on a WorkerPool thread, and returns to the
 * main thread as JSON text for the waiting promise. Methods that touch GTK from other threads go
 * the opposite way through on_main_thread, which blocks its caller. Both directions share the
 * closing flag: once it is set, replies are dropped and blocked callers give up. Shutdown depends
 * on order: set closing, stop the workers, drain the main context, then disconnect and destroy the
 * widgets.
 */
#include "platform/webview.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/file_address.h"
#include "platform/file_io.h"
#include "platform/json_text.h"
#include "platform/worker_pool.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

// The injected script and the handler registration both build on this name. The signal connection
// in the constructor spells it out again after "::", so a change here has to be made there too.
constexpr const char* kMessageChannel = "vextora";

// unique_ptr does not call its deleter for a null pointer, so this and the deleters below need no
// null check of their own.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// Takes over exactly one reference. An object that a getter merely lends must go through
// g_object_ref before it is put in here, otherwise the reference count drops once too often.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// GLib calls fill a raw GError pointer, which is wrapped right after the call so that every later
// return path frees it.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// Runs a callable on the main thread; the caller blocks until it has run. When the host is
// closing and the main loop no longer turns, gives up and returns the fallback.
template <class Result, class Body>
Result on_main_thread(const std::atomic<bool>& closing, Result fallback, Body body) {
    // Lives on the heap because the caller may give up and return while the call is still queued;
    // the destroy callback passed to GLib deletes it, not the caller.
    struct Call {
        Body body;
        std::promise<Result> done;
    };
    auto* call = new Call{std::move(body), {}};
    // The future must be taken before the call is handed over: the main thread may run and delete
    // the Call before the next statement here executes.
    std::future<Result> result = call->done.get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            // An exception must not unwind through GLib's C frames, so it is stored in the promise
            // and thrown again in the waiting thread by result.get().
            try {
                c->done.set_value(c->body());
            } catch (...) {
                c->done.set_exception(std::current_exception());
            }
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    // Waits in slices of 100 ms so that a caller notices closing soon after it is set. Readiness
    // is tested first, so a result that has arrived is returned even during closing.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (closing.load()) return fallback;
    }
    return result.get();
}

// "CSV files (*.csv)" gives the patterns inside the parentheses; "*.*" means any file here.
GtkFileFilter* make_filter(const std::string& label) {
    // The new filter has a floating reference, which gtk_file_chooser_add_filter takes over; that
    // is why a raw pointer is returned and callers free nothing.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, label.c_str());
    // Searching from the end picks the last pair of parentheses: "Reports (old) (*.csv)" yields
    // "*.csv". A label without such a pair falls back to "*", which matches every file.
    const size_t open = label.rfind('(');
    const size_t close = label.rfind(')');
    std::string patterns = open != std::string::npos && close != std::string::npos && close > open
                               ? label.substr(open + 1, close - open - 1)
                               : "*";
    size_t start = 0;
    // For "*.csv, *.txt" the comma at 5 ends the first pattern, the space at 6 gives an empty
    // piece that is skipped, and the second pattern runs from 7 to 12. Then start becomes 13,
    // beyond the size of 12, and the loop ends.
    while (start <= patterns.size()) {
        size_t end = patterns.find_first_of(",; ", start);
        if (end == std::string::npos) end = patterns.size();
        const std::string pattern = patterns.substr(start, end - start);
        if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern == "*.*" ? "*" : pattern.c_str());
        start = end + 1;
    }
    return filter;
}

}  // namespace

// State behind the host, passed as the data pointer to each signal handler, so its address must
// stay fixed while they are connected. Apart from closing, which other threads read, the handlers'
// own state changes on the main thread.
struct WebViewHost::Impl {
    Options options;
    // Kept absolute and lexically normalised, the form that trusted() brings page paths into
    // before comparing them.
    fs::path trusted_folder;
    // This extra reference keeps the GtkWindow object in memory after GTK has destroyed the
    // widget, so the destructor can still ask it about its handlers.
    GObjectPtr<GtkWidget> window;
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitUserContentManager> content;
    // Zero in these ids means not connected; the destructor relies on that.
    gulong message_handler_id = 0;
    gulong policy_handler_id = 0;
    gulong destroy_handler_id = 0;
    gulong title_handler_id = 0;
    std::atomic<bool> closing{false};
    // Tells the destructor whether GTK has already destroyed the window, so that this is not done
    // twice.
    bool window_destroyed = false;
    std::unique_ptr<WorkerPool> workers;

    // Closing the window ends up here, and quitting the loop lets gtk_main() in run() return. The
    // level is checked because the window can also go while no loop is running, when there is
    // nothing to quit.
    static void on_window_destroyed(GtkWidget*, gpointer data) {
        static_cast<Impl*>(data)->window_destroyed = true;
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    // True when the address is a file:// page below the trusted folder.
    bool trusted(const char* address) const {
        // The view has no address before its first load, hence the null check.
        if (address == nullptr || !g_str_has_prefix(address, "file://")) return false;
        GError* raw_error = nullptr;
        GCharPtr filename(g_filename_from_uri(address, nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (!filename) return false;
        return path_lies_within(fs::path(filename.get()).lexically_normal(), trusted_folder);
    }

    // The window's title follows the page's ("Vextora - Settings"), for the program's own pages
    // only; an empty title leaves the window's as it is.
    static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* title = webkit_web_view_get_title(view);
        if (title == nullptr || *title == '\0' || !self->trusted(webkit_web_view_get_uri(view))) return;
        gtk_window_set_title(GTK_WINDOW(self->window.get()), title);
    }

    // Receives one postMessage from the bridge script. It validates on the main thread, hands the
    // work to the pool and returns TRUE at once, which tells WebKit that the reply is dealt with
    // here, now or later. Error replies reject the page's promise.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->closing.load()) {
            webkit_script_message_reply_return_error_message(reply, "The window is closing.");
            return TRUE;
        }
        // Checked for each call, since the view's address can change between calls.
        if (!self->trusted(webkit_web_view_get_uri(self->view.get()))) {
            webkit_script_message_reply_return_error_message(reply, "This page may not call the program.");
            return TRUE;
        }
        // The page posts an object such as {op: "save", args: [1, "a"]}, which becomes the
        // operation "save" and the arguments text [1,"a"]. A value without JSON text is read as
        // null, which has no "op" and so ends as a malformed call. Missing args leave the empty
        // list.
        GCharPtr message_text(jsc_value_to_json(value, 0));
        std::string operation;
        std::string arguments = "[]";
        try {
            const Json message = parse_json_text(message_text ? message_text.get() : "null");
            operation = message.at("op").get<std::string>();
            if (message.contains("args")) arguments = to_json_text(message.at("args"));
        } catch (const std::exception&) {
            webkit_script_message_reply_return_error_message(reply, "Malformed call.");
            return TRUE;
        }
        // What one call needs after on_message has returned. The worker's task and the queued
        // main-thread callback share it, so whichever finishes last frees it.
        struct Pending {
            ReplyPtr reply;
            GObjectPtr<JSCContext> context;
            std::string result;
            bool failed = false;
            const std::atomic<bool>* closing;
        };
        auto pending = std::make_shared<Pending>();
        // WebKit's own reference to the reply is only sure to last for the signal handler, so
        // another is taken to answer later.
        pending->reply.reset(webkit_script_message_reply_ref(reply));
        // The getter lends the context, hence the added reference. It is needed later to build the
        // result as a script value.
        pending->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
        pending->closing = &self->closing;
        self->workers->submit([self, pending, operation = std::move(operation), arguments = std::move(arguments)] {
            try {
                // Runs on a worker thread, so it must not touch GTK or WebKit. The result is
                // stored before the callback is queued, which lets the main thread read it without
                // a lock.
                pending->result = self->options.handler(operation, arguments);
            } catch (const std::exception& e) {
                pending->result = e.what();
                pending->failed = true;
            }
            // Back on the main thread; after the window has closed nothing is sent.
            auto* holder = new std::shared_ptr<Pending>(pending);
            // A C callback takes one plain pointer, so a heap-allocated shared_ptr carries the
            // ownership. The destroy callback deletes it whether or not a reply was sent.
            g_main_context_invoke_full(
                nullptr, G_PRIORITY_DEFAULT,
                [](gpointer held) -> gboolean {
                    auto& p = **static_cast<std::shared_ptr<Pending>*>(held);
                    // This reads the flag inside Impl, which is why the destructor drains the
                    // queued callbacks while Impl still exists.
                    if (p.closing->load()) return G_SOURCE_REMOVE;
                    if (p.failed) {
                        webkit_script_message_reply_return_error_message(p.reply.get(), p.result.c_str());
                    } else {
                        // Sent as JSON text and parsed by the page: a value sent as an object
                        // would reach the page with its members re-ordered.
                        GObjectPtr<JSCValue> result(jsc_value_new_string(p.context.get(), p.result.c_str()));
                        webkit_script_message_reply_return_value(p.reply.get(), result.get());
                    }
                    return G_SOURCE_REMOVE;
                },
                holder, [](gpointer held) { delete static_cast<std::shared_ptr<Pending>*>(held); });
        });
        return TRUE;
    }

    // Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default.
    // Requests for a new window are refused whatever their address, and response decisions take
    // the default. Navigation goes ahead only when trusted() accepts the target, so a link to an
    // http page does nothing.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (self->trusted(address)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
};

WebViewHost::WebViewHost(Options options) : impl_(std::make_unique<Impl>()) {
    // Must come before any widget is created. gtk_init_check reports a missing display by its
    // return value, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) {
        throw std::runtime_error("Cannot open the desktop window: no display is available");
    }
    Impl& self = *impl_;
    self.options = std::move(options);
    // A relative folder is resolved against the working directory at this moment, so a later
    // change of directory does not alter which pages are accepted.
    self.trusted_folder = fs::absolute(self.options.trusted_folder).lexically_normal();
    self.workers = std::make_unique<WorkerPool>(self.options.worker_threads);

    self.content.reset(webkit_user_content_manager_new());
    const std::string script = bridge_script(self.options.operations);
    // Injected at document start so that window.vextora exists before the page's own scripts run,
    // and in the top frame only, so embedded frames do not get the object.
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr);
    webkit_user_content_manager_add_script(self.content.get(), user_script);
    // The manager holds its own reference to the script, so ours is released.
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(self.content.get(), kMessageChannel,
                                                                            nullptr);
    self.message_handler_id =
        g_signal_connect(self.content.get(), "script-message-with-reply-received::vextora",
                         G_CALLBACK(Impl::on_message), &self);

    GtkWidget* view_widget = webkit_web_view_new_with_user_content_manager(self.content.get());
    // A new widget carries a floating reference; sinking it makes it ours, independent of the one
    // the window takes when the view is added to it.
    self.view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view_widget)));
    WebKitSettings* settings = webkit_web_view_get_settings(self.view.get());
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    self.policy_handler_id =
        g_signal_connect(self.view.get(), "decide-policy", G_CALLBACK(Impl::on_decide_policy), &self);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK itself owns the first reference to a top-level window, and destroying the window
    // releases that one. This pointer therefore needs its own.
    self.window.reset(GTK_WIDGET(g_object_ref(window)));
    gtk_window_set_title(GTK_WINDOW(window), self.options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), self.options.width, self.options.height);
    if (!self.options.icon_path.empty()) {
        gtk_window_set_icon_from_file(GTK_WINDOW(window), self.options.icon_path.c_str(), nullptr);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self.view.get()));
    self.title_handler_id =
        g_signal_connect(self.view.get(), "notify::title", G_CALLBACK(Impl::on_title_changed), &self);
    self.destroy_handler_id = g_signal_connect(window, "destroy", G_CALLBACK(Impl::on_window_destroyed), &self);
    // Loading comes last, when the policy, message and title handlers are connected, so even the
    // first page passes through them.
    webkit_web_view_load_uri(self.view.get(), self.options.start_address.c_str());
}

// Also covers a host whose run() was never called, so it repeats the shutdown steps that run()
// takes. Must run on the main thread, because it turns the main context and destroys widgets.
WebViewHost::~WebViewHost() {
    Impl& self = *impl_;
    self.closing = true;
    // Stopped before the queue is drained: a worker still finishing an operation could otherwise
    // queue a reply that refers to an Impl already gone.
    if (self.workers) self.workers->stop();
    // Replies that were already queued for the main thread are dropped here, before the view goes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Handlers of a widget that GTK has destroyed are already gone.
    const auto disconnect = [](gpointer instance, gulong id) {
        if (instance != nullptr && id != 0 && g_signal_handler_is_connected(instance, id)) {
            g_signal_handler_disconnect(instance, id);
        }
    };
    disconnect(self.content.get(), self.message_handler_id);
    disconnect(self.view.get(), self.policy_handler_id);
    disconnect(self.view.get(), self.title_handler_id);
    disconnect(self.window.get(), self.destroy_handler_id);
    webkit_user_content_manager_unregister_script_message_handler(self.content.get(), kMessageChannel);
    // The destroy handler was disconnected just above, so this does not call back into
    // on_window_destroyed.
    if (!self.window_destroyed) gtk_widget_destroy(self.window.get());
}

// Blocks in the GTK loop until the window is destroyed, then winds down in a fixed order before
// returning.
void WebViewHost::run(std::function<void()> startup_task) {
    Impl& self = *impl_;
    gtk_widget_show_all(self.window.get());
    std::thread startup;
    // The task may use the dialogs and scripting helpers, since the loop started below serves
    // them. An exception that leaves it ends the process, as for every std::thread.
    if (startup_task) startup = std::thread(std::move(startup_task));
    gtk_main();
    // Set before the waits below. An operation or the startup task may be blocked in
    // on_main_thread, and with the loop stopped only this flag releases it; otherwise stop() and
    // join() could wait forever.
    self.closing = true;
    // Called before stop() so that running operations are asked to end early, which shortens the
    // wait for them.
    if (self.options.on_close) self.options.on_close();
    self.workers->stop();
    if (startup.joinable()) startup.join();
}

std::vector<std::string> WebViewHost::open_file_dialog(const std::vector<std::string>& filters) {
    Impl& self = *impl_;
    // The filters are captured by value because the caller can return the fallback during closing,
    // leaving the queued call without the original vector.
    return on_main_thread(self.closing, std::vector<std::string>{}, [&self, filters] {
        GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
            "Open feedback file", GTK_WINDOW(self.window.get()), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        for (const auto& label : filters) gtk_file_chooser_add_filter(chooser, make_filter(label));
        std::vector<std::string> chosen;
        // Runs a nested main loop, so replies and page events are still handled while the dialog
        // is open; only the calling thread waits.
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
            // The caller owns both the list and its strings: each name is freed after it is
            // copied, then the list nodes.
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* item = files; item != nullptr; item = item->next) {
                chosen.emplace_back(static_cast<char*>(item->data));
                g_free(item->data);
            }
            g_slist_free(files);
        }
        return chosen;
    });
}

std::string WebViewHost::save_file_dialog(const std::string& suggested_name, const std::vector<std::string>& filters) {
    Impl& self = *impl_;
    return on_main_thread(self.closing, std::string{}, [&self, suggested_name, filters] {
        GObjectPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
            "Save export", GTK_WINDOW(self.window.get()), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
        // GTK asks the user before an existing file is chosen, so a returned path may name a file
        // that the user has agreed to replace.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
        for (const auto& label : filters) gtk_file_chooser_add_filter(chooser, make_filter(label));
        std::string chosen;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
            GCharPtr filename(gtk_file_chooser_get_filename(chooser));
            if (filename) chosen = filename.get();
        }
        return chosen;
    });
}

void WebViewHost::close() {
    Impl& self = *impl_;
    // The true is only there because on_main_thread has to put some value in its promise. GTK then
    // treats this like a click on the close button, which leads to on_window_destroyed and the end
    // of the loop.
    on_main_thread(self.closing, false, [&self] {
        gtk_window_close(GTK_WINDOW(self.window.get()));
        return true;
    });
}

std::string WebViewHost::window_title() {
    Impl& self = *impl_;
    return on_main_thread(self.closing, std::string{}, [&self] {
        // GTK owns this text, so it is copied into a string before leaving the main thread.
        const char* title = gtk_window_get_title(GTK_WINDOW(self.window.get()));
        return std::string(title != nullptr ? title : "");
    });
}

void WebViewHost::resize(int width, int height) {
    Impl& self = *impl_;
    on_main_thread(self.closing, false, [&self, width, height] {
        gtk_window_resize(GTK_WINDOW(self.window.get()), width, height);
        return true;
    });
}

void WebViewHost::open_with_default_application(const fs::path& path) {
    Impl& self = *impl_;
    const std::string address = file_address(fs::absolute(path));
    // The lambda returns the reason as text, and empty text means success. The closing fallback is
    // empty as well, so a call given up during closing returns without an exception.
    const std::string failure = on_main_thread(self.closing, std::string{}, [&self, address] {
        GError* raw_error = nullptr;
        const gboolean shown =
            gtk_show_uri_on_window(GTK_WINDOW(self.window.get()), address.c_str(), GDK_CURRENT_TIME, &raw_error);
        GErrorPtr error(raw_error);
        if (shown) return std::string();
        return std::string(error ? error->message : "no application could open it");
    });
    if (!failure.empty()) throw std::runtime_error("Cannot open " + path.string() + ": " + failure);
}

// The D-Bus request runs on the calling thread, which it can hold for up to 3000 ms; only the
// fallback goes through the main thread.
void WebViewHost::show_in_folder(const fs::path& path) {
    const std::string address = file_address(fs::absolute(path));
    // The file manager's own interface selects the file in its folder; a desktop without one
    // gets the folder opened instead.
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr bus_error(raw_error);
    if (bus) {
        const char* uris[] = {address.c_str(), nullptr};
        // GLib expects the error pointer to be null on entry. The earlier error, if there was one,
        // already belongs to bus_error.
        raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
            &raw_error);
        GErrorPtr call_error(raw_error);
        // A reply, even one without content, means that the file manager accepted the request.
        // Without one the error is discarded and the parent is opened: for /home/u/out/report.csv
        // that is /home/u/out.
        if (reply != nullptr) {
            g_variant_unref(reply);
            return;
        }
    }
    open_with_default_application(fs::absolute(path).parent_path());
}

std::string WebViewHost::current_address() {
    Impl& self = *impl_;
    return on_main_thread(self.closing, std::string{}, [&self] {
        const char* address = webkit_web_view_get_uri(self.view.get());
        return std::string(address != nullptr ? address : "");
    });
}

// Waits twice: on_main_thread returns once the script has been started, and the loop at the end
// waits for its result. A body of "return 1 + 1" gives the text "2".
std::string WebViewHost::run_script(const std::string& body) {
    Impl& self = *impl_;
    struct Outcome {
        std::promise<std::string> done;
    };
    // Shared with the completion callback, which may still arrive after this function has thrown
    // because of closing.
    auto outcome = std::make_shared<Outcome>();
    std::future<std::string> result = outcome->done.get_future();
    on_main_thread(self.closing, false, [&self, body, outcome] {
        auto* holder = new std::shared_ptr<Outcome>(outcome);
        webkit_web_view_call_async_javascript_function(
            self.view.get(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* async_result, gpointer data) {
                // Takes the holder back from the C interface, so it is freed on the error path and
                // the normal one alike.
                std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
                GError* raw_error = nullptr;
                GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), async_result, &raw_error));
                GErrorPtr error(raw_error);
                if (error) {
                    (*held)->done.set_exception(std::make_exception_ptr(std::runtime_error(error->message)));
                    return;
                }
                // An undefined result has no JSON text, so a script that returns nothing gives
                // "null".
                GCharPtr json(value && !jsc_value_is_undefined(value.get()) ? jsc_value_to_json(value.get(), 0)
                                                                          : nullptr);
                (*held)->done.set_value(json ? json.get() : "null");
            },
            holder);
        return true;
    });
    // The result is delivered by the main loop, so calling this on the main thread would block the
    // very loop it waits for.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (self.closing.load()) throw std::runtime_error("The window closed while a script ran.");
    }
    return result.get();
}

void WebViewHost::save_snapshot(const fs::path& png_path) {
    Impl& self = *impl_;
    // Carries empty text for success and the reason otherwise. It is shared so that a callback
    // arriving after the time limit still finds it alive.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    on_main_thread(self.closing, false, [&self, done, png_path] {
        // The snapshot finishes after the starting lambda has returned, so the path and promise
        // travel in this object, which the callback deletes.
        struct Request {
            std::shared_ptr<std::promise<std::string>> done;
            std::string path;
        };
        webkit_web_view_get_snapshot(
            self.view.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* async_result, gpointer data) {
                std::unique_ptr<Request> request(static_cast<Request*>(data));
                GError* raw_error = nullptr;
                std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async_result, &raw_error));
                GErrorPtr error(raw_error);
                if (!surface) {
                    request->done->set_value(error ? error->message : "no snapshot");
                    return;
                }
                const cairo_status_t status = cairo_surface_write_to_png(surface.get(), request->path.c_str());
                request->done->set_value(status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status));
            },
            new Request{done, png_path.string()});
        return true;
    });
    // This wait does not look at closing; the 30 seconds are its only limit. A snapshot that
    // arrives later is still written to the path, although the caller has already had an
    // exception.
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("The snapshot did not arrive.");
    }
    if (const std::string failure = result.get(); !failure.empty()) {
        throw std::runtime_error("Snapshot failed: " + failure);
    }
}

// For "list" and "save" the loop reads: for (const op of ["list","save"]). Then
// window.vextora.save("a", 1) posts {op: "save", args: ["a", 1]}, the form on_message expects, and
// JSON.parse undoes the text reply. Writing the names as JSON quotes and escapes them for the
// script. Where the message channel is absent, window.vextora stays undefined; otherwise page
// scripts can neither replace nor extend it.
std::string WebViewHost::bridge_script(const std::vector<std::string>& operations) {
    Json names = Json::array();
    for (const auto& operation : operations) names.push_back(operation);
    return "(() => {\n"
           "  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
           std::string(kMessageChannel) +
           ";\n"
           "  if (!channel) return;\n"
           "  const bridge = {};\n"
           "  for (const op of " +
           to_json_text(names) +
           ") {\n"
           "    bridge[op] = (...args) => channel.postMessage({op, args}).then((text) => JSON.parse(text));\n"
           "  }\n"
           "  Object.defineProperty(window, 'vextora', {value: Object.freeze(bridge), writable: false, "
           "configurable: false});\n"
           "})();\n";
}

}  // namespace vextora
