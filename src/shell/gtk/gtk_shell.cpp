#include "shell/gtk/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <utility>

#include "platform/process.hpp"
#include "shell/page_server.hpp"

namespace quorvel::shell {

namespace {

constexpr const char* kIpcHandler = "quorvelIpc";

// A page's pending promise. The reply and the script context belong to the main thread, so the
// last reference is always dropped there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

void drop_on_main_thread(PendingReply* pending) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<PendingReply*>(data);
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->js);
        delete p;
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);
}

struct ReplyJob {
  std::shared_ptr<PendingReply> pending;
  std::string envelope;
};

void send_reply(std::shared_ptr<PendingReply> pending, std::string envelope) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<ReplyJob*>(data);
        // Made from the text with its length, the script string of a whole save takes a few
        // milliseconds of the window's thread; from the same text ended by its NUL, tens.
        GBytes* text = g_bytes_new_static(job->envelope.data(), job->envelope.size());
        JSCValue* value = jsc_value_new_string_from_bytes(job->pending->js, text);
        g_bytes_unref(text);
        webkit_script_message_reply_return_value(job->pending->reply, value);
        g_object_unref(value);
        return G_SOURCE_REMOVE;
      },
      new ReplyJob{std::move(pending), std::move(envelope)},
      [](gpointer data) { delete static_cast<ReplyJob*>(data); });
}

// The window's thread is the one running the default main context's loop.
void run_on_main_thread(std::function<void()> job) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool starts_with_origin(std::string_view uri, std::string_view origin) {
  return uri.substr(0, origin.size()) == origin && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png) {
  if (png.empty()) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

}  // namespace

GtkShell::GtkShell(std::unique_ptr<AppConfig> config, const net::CommandContext& command_context,
                   std::span<const app::CommandRow> commands)
    : config_(std::move(config)),
      command_context_(command_context),
      core_(*config_, command_context, commands, &run_on_main_thread) {
  // A default window icon that cannot be loaded is no failure: window and tray go without it.
  icon_ = pixbuf_from_png(config_->default_window_icon);
  if (icon_ != nullptr) gtk_window_set_default_icon(icon_);
}

GtkShell::~GtkShell() {
  if (tray_ != nullptr) g_object_unref(tray_);
  if (menu_ != nullptr) gtk_widget_destroy(GTK_WIDGET(menu_));
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (icon_ != nullptr) g_object_unref(icon_);
}

platform::FolderPicker GtkShell::folder_picker() {
  return [weak = weak_from_this()](platform::FolderPickRequest request, platform::FolderPickCallback on_done) {
    if (auto shell = weak.lock()) shell->pick_folder(std::move(request), std::move(on_done));
  };
}

WebKitWebContext* GtkShell::make_web_context() {
  // The page's local storage lives in the app data folder, so it survives restarts.
  WebKitWebsiteDataManager* data = nullptr;
  if (auto folder = command_context_.app_data_folder()) {
    std::string base = (*folder / "webkit" / "data").string();
    std::string cache = (*folder / "webkit" / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Secure, not local: a local scheme cannot load module scripts.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context), "app");
  webkit_web_context_register_uri_scheme(web_context, "app", &GtkShell::scheme_request_cb, this, nullptr);
  return web_context;
}

std::expected<void, std::string> GtkShell::create_windows() {
  if (config_->windows.empty()) {
    return std::unexpected("no window is configured");
  }
  const WindowConfig& config = config_->windows.front();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  content_ = content;
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandler, nullptr)) {
    content_ = nullptr;
    g_object_unref(content);
    return std::unexpected("the IPC bridge could not be registered");
  }
  g_signal_connect(content, "script-message-with-reply-received::quorvelIpc", G_CALLBACK(&GtkShell::ipc_message_cb),
                   this);

  WebKitWebContext* web_context = make_web_context();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // One small page that never navigates: painting it on the CPU draws the same picture and spares
  // the web process the compositor's GL context, threads and layer buffers (about 85 MB of the
  // three processes' memory at rest); there is no earlier page worth keeping for going back.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (!config.background_throttling) {
    // Keep the page's timers at full rate while the window is hidden in the tray.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
    webkit_feature_list_unref(features);
  }

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                           "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&GtkShell::decide_policy_cb), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(&GtkShell::load_changed_cb), this);
  g_signal_connect(web_view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                     webkit_web_view_reload(view);
                   }),
                   nullptr);
  g_signal_connect(web_view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean {
                     // Keep the editing items; drop navigation, reload and inspection.
                     GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                     for (GList* it = items; it != nullptr; it = it->next) {
                       auto* item = static_cast<WebKitContextMenuItem*>(it->data);
                       switch (webkit_context_menu_item_get_stock_action(item)) {
                         case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                         case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                         case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                         case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
                         case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                         case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
                         case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
                           break;
                         default:
                           webkit_context_menu_remove(menu, item);
                       }
                     }
                     g_list_free(items);
                     return webkit_context_menu_get_n_items(menu) == 0;
                   }),
                   nullptr);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::window_state_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::destroy_cb), this);

  renew_bridge_key();
  std::string url = std::string(kAppOrigin) + "/" + config.url;
  webkit_web_view_load_uri(web_view_, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

void GtkShell::renew_bridge_key() {
  bridge_key_ = new_bridge_key();
  if (content_ == nullptr) return;
  webkit_user_content_manager_remove_all_scripts(content_);
  if (!config_->with_global_interface) return;
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  for (const auto& source : config_->global_scripts) {
    const std::string text = script_with_bridge_key(source, bridge_key_);
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
}

std::expected<void, std::string> GtkShell::build_tray() {
  menu_ = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(menu_);
  struct Item {
    const char* id;
    const char* text;
  };
  for (Item item : {Item{"open", "Open Quorvel Uploader"}, Item{"quit", "Quit"}}) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text);
    if (widget == nullptr) {
      return std::unexpected(std::string("the tray menu item \"") + item.id + "\" could not be created");
    }
    g_object_set_data(G_OBJECT(widget), "quorvel-id", const_cast<char*>(item.id));
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "quorvel-id"));
                       static_cast<GtkShell*>(self)->handle_tray_menu_event(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  gtk_widget_show_all(GTK_WIDGET(menu_));

  tray_ = icon_ != nullptr ? gtk_status_icon_new_from_pixbuf(icon_) : gtk_status_icon_new();
  if (tray_ == nullptr) {
    return std::unexpected("the tray icon could not be created");
  }
  gtk_status_icon_set_name(tray_, "main");
  gtk_status_icon_set_tooltip_text(tray_, "Quorvel Uploader");
  // Presses are swallowed so that the default handlers never open the menu or activate on a
  // press; releases decide: left brings the window back, right opens the menu.
  g_signal_connect(tray_, "button-press-event", G_CALLBACK(&GtkShell::tray_press_cb), this);
  g_signal_connect(tray_, "button-release-event", G_CALLBACK(&GtkShell::tray_release_cb), this);
  gtk_status_icon_set_visible(tray_, TRUE);
  return {};
}

void GtkShell::show_main_window() {
  if (window_ == nullptr) return;
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  guint32 timestamp = GDK_CURRENT_TIME;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(window_, timestamp);
}

void GtkShell::handle_tray_menu_event(std::string_view id) {
  if (id == "open") {
    show_main_window();
  } else if (id == "quit") {
    request_exit(0);
  }
}

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  } else {
    platform::end_process_now(code);
  }
}

void GtkShell::pick_folder(platform::FolderPickRequest request, platform::FolderPickCallback on_done) {
  struct Job {
    GtkShell* shell;
    platform::FolderPickRequest request;
    platform::FolderPickCallback on_done;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        GtkWindow* parent = job->request.parent_window && job->shell->window_ != nullptr ? job->shell->window_ : nullptr;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            job->request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        if (job->request.start_folder) {
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), job->request.start_folder->c_str());
        }
        auto* callback = new platform::FolderPickCallback(std::move(job->on_done));
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer user) {
              auto* done = static_cast<platform::FolderPickCallback*>(user);
              std::optional<std::filesystem::path> folder;
              if (response == GTK_RESPONSE_ACCEPT) {
                if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                  folder = std::filesystem::path(name);
                  g_free(name);
                }
              }
              if (*done) (*done)(std::move(folder));
              *done = nullptr;
              g_object_unref(native);
            }),
            callback, [](gpointer user, GClosure*) { delete static_cast<platform::FolderPickCallback*>(user); },
            GConnectFlags{});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return G_SOURCE_REMOVE;
      },
      new Job{this, std::move(request), std::move(on_done)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

void GtkShell::on_ipc_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::shared_ptr<PendingReply>(
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))},
      &drop_on_main_thread);
  const char* uri = web_view_ != nullptr ? webkit_web_view_get_uri(web_view_) : nullptr;
  gchar* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  core_.call(Caller{config_->windows.front().label, uri != nullptr ? uri : ""}, std::move(message), bridge_key_,
             [pending](Envelope envelope) { send_reply(pending, std::move(envelope.text)); });
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<PageResponse> page;
  if (starts_with_origin(uri, kAppOrigin)) {
    gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    if (path != nullptr) {
      page = serve_page(*config_->assets, config_->content_security_policy, path);
      g_free(path);
    }
  }
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(page->body.data(), page->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  if (page->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", page->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::scheme_request_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->on_scheme_request(request);
}

gboolean GtkShell::ipc_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  static_cast<GtkShell*>(self)->on_ipc_message(value, reply);
  return TRUE;
}

void GtkShell::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // The top frame's load begins before its document does: the new scripts reach the web process
  // ahead of the page they are injected into. From here on, the page going away gets no replies.
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkShell*>(self)->renew_bridge_key();
}

gboolean GtkShell::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !starts_with_origin(uri, kAppOrigin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkShell::window_state_cb(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  // Minimising hides the window to the tray.
  if ((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0 && gtk_widget_get_visible(widget)) {
    gtk_widget_hide(widget);
  }
  return FALSE;
}

void GtkShell::destroy_cb(GtkWidget*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->window_ = nullptr;
  shell->web_view_ = nullptr;
  shell->content_ = nullptr;
  shell->request_exit(0);
}

gboolean GtkShell::tray_press_cb(GtkStatusIcon*, GdkEventButton*, gpointer) { return TRUE; }

gboolean GtkShell::tray_release_cb(GtkStatusIcon* icon, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event->button == 1) {
    shell->show_main_window();
  } else if (event->button == 3 && shell->menu_ != nullptr) {
    gtk_menu_popup(shell->menu_, nullptr, nullptr, gtk_status_icon_position_menu, icon, event->button, event->time);
  }
  return TRUE;
}

}  // namespace quorvel::shell
