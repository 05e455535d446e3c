#pragma once
// The desktop shell's GTK 3 + WebKitGTK 4.1 backend (X11): the window "main" with the page served
// from memory under its policy, the IPC bridge (its calls go to the shell core, whose command
// thread runs them; replies come back on the main thread), the tray icon and its menu, the folder dialog, and the way the program ends.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/command_table.hpp"
#include "net/command_context.hpp"
#include "net/updater.hpp"
#include "platform/folder_pick.hpp"
#include "shell/app_config.hpp"
#include "shell/shell_core.hpp"

namespace quorvel::shell {

class GtkShell final : public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(std::unique_ptr<AppConfig> config, const net::CommandContext& command_context,
           std::span<const app::CommandRow> commands = app::command_table());
  ~GtkShell();

  // The windows of the configuration: "main", showing its page; the error says why it could not be
  // made.
  std::expected<void, std::string> create_windows();
  // The tray icon "main" with its menu and handlers; the last step of the setup step.
  std::expected<void, std::string> build_tray();

  void show_main_window();
  void handle_tray_menu_event(std::string_view id);
  // Asks the event loop to end with this exit code.
  void request_exit(int code);
  int exit_code() const { return exit_code_; }

  GtkWindow* main_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  GtkStatusIcon* tray_icon() const { return tray_; }
  GtkMenu* tray_menu() const { return menu_; }
  const AppConfig& config() const { return *config_; }
  // What a command must do to the window, the tray or the toolkit goes through the core to the
  // main thread.
  const ShellCore& core() const { return core_; }

  // The system's folder dialog, modal to the main window; the commands' context reaches it through
  // folder_picker(). Never blocks the caller.
  void pick_folder(platform::FolderPickRequest request, platform::FolderPickCallback on_done);
  // The dialog for the commands' context: a dialog asked for after the shell is gone goes away
  // unanswered.
  platform::FolderPicker folder_picker();

 private:
  WebKitWebContext* make_web_context();
  // A fresh bridge key for the page load about to begin, and the window's scripts carrying it.
  void renew_bridge_key();
  void on_ipc_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_scheme_request(WebKitURISchemeRequest* request);

  static void scheme_request_cb(WebKitURISchemeRequest* request, gpointer self);
  static gboolean ipc_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self);
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean window_state_cb(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void destroy_cb(GtkWidget*, gpointer self);
  static gboolean tray_press_cb(GtkStatusIcon*, GdkEventButton*, gpointer);
  static gboolean tray_release_cb(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);

  std::unique_ptr<AppConfig> config_;
  const net::CommandContext& command_context_;
  ShellCore core_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // the web view's
  std::string bridge_key_;
  GtkStatusIcon* tray_ = nullptr;
  GtkMenu* menu_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  int exit_code_ = 0;
};

// Test and benchmark scaffolding: what a test may plug into run_app. The program passes none.
struct RunHooks {
  std::span<const app::CommandRow> commands = app::command_table();
  std::chrono::milliseconds single_instance_retry{10000};
  std::function<void(GtkShell&)> after_setup;
  // Changes the updater's settings before the window exists (a local update site, its key).
  std::function<void(net::Updater&)> updater;
};

// The program's entry body: single instance, configuration, build, event loop. Returns the exit code
// (0 for every normal end, 101 for a fatal start-up failure, whose message went to stderr).
int run_app(int argc, char** argv, const RunHooks& hooks = {});

// Points the commands' context at the shell's folder dialog.
void connect_commands(GtkShell& shell, net::CommandContext& commands);

// Steps 1-5 of the setup step, then the tray.
std::expected<void, std::string> setup_app(GtkShell& shell, const net::CommandContext& commands);

}  // namespace quorvel::shell
