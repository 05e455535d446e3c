// The real window, in this process: size and minimum, the page under its policy, invoke round
// trips, a window that keeps drawing while a synchronous command works (also the cache status on
// caches at their limits), minimise to the tray and the ways back, timers while hidden.

// gtest before the X11 headers: X11 defines None as a macro.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkx.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "cache_set.hpp"
#include "collection/json.hpp"
#include "gui_support.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/scratch.hpp"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;
using collection::Json;
namespace gt = gui_test;

app::CommandResult echo(const app::CommandInput& input) { return app::reply_value(input.args.text(0)); }

// How often a command of the window has run.
std::atomic<int> g_counted{0};
app::CommandResult count(const app::CommandInput&) { return app::reply_value(std::to_string(++g_counted)); }

// A synchronous command as slow as the test wants: it works until the test lets it finish (or, if
// it held the window's own thread, until a time limit passes).
struct SlowCommand {
  std::mutex mutex;
  std::condition_variable finish;
  bool finished = false;
  std::atomic<bool> working{false};
  std::thread::id thread;
};
SlowCommand g_slow;
app::CommandResult slow(const app::CommandInput&) {
  std::unique_lock lock(g_slow.mutex);
  g_slow.thread = std::this_thread::get_id();
  g_slow.working = true;
  g_slow.finish.wait_for(lock, std::chrono::seconds(20), [] { return g_slow.finished; });
  g_slow.working = false;
  return app::reply_value("worked");
}

// Points the game folder commands at another game folder. It runs on the command thread like every
// synchronous command, so it never changes the folder under a command of the page's own; the
// context is the test's, made without const.
app::CommandResult use_game_root(const app::CommandInput& input) {
  const_cast<net::CommandContext&>(input.context).environment.set("QUORVEL_GAME_ROOT", input.args.optional_text(0));
  return app::reply_value(nullptr);
}

// The program's table plus commands that succeed, so that a round trip can end in a result and a
// test can see whether a call ran.
std::span<const app::CommandRow> commands_with_echo() {
  static const std::vector<app::CommandRow> table = [] {
    std::vector<app::CommandRow> rows(app::command_table().begin(), app::command_table().end());
    rows.push_back({"echo_for_test", {{"value", app::ArgType::String}}, app::Runs::Async, echo});
    rows.push_back({"count_for_test", {}, app::Runs::SyncInline, count});
    rows.push_back({"count_later_for_test", {}, app::Runs::Async, count});
    rows.push_back({"slow_for_test", {}, app::Runs::SyncInline, slow});
    rows.push_back({"use_game_root_for_test", {{"path", app::ArgType::OptionalString}}, app::Runs::SyncInline,
                    use_game_root});
    return rows;
  }();
  return table;
}

class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(gt::display(), nullptr);
    ASSERT_TRUE(gt::wait_for_window_manager());
    ASSERT_TRUE(gt::wait_for_tray_host());
    auto context = create_config(embedded_assets());
    ASSERT_TRUE(context.has_value());
    commands_ = new net::CommandContext();
    shell_ = std::make_shared<GtkShell>(std::move(*context), *commands_, commands_with_echo());
    connect_commands(*shell_, *commands_);
    auto made = shell_->create_windows();
    ASSERT_TRUE(made) << made.error();
    auto setup = setup_app(*shell_, *commands_);
    ASSERT_TRUE(setup) << setup.error();
    ASSERT_TRUE(gt::spin_until([] {
      return !webkit_web_view_is_loading(shell_->web_view()) && webkit_web_view_get_uri(shell_->web_view()) != nullptr;
    }));
    gt::spin_for(300ms);
  }

  // Runs an async function body in the page and gives its result as JSON text ("error: ..." when
  // it threw), waiting for it at most `limit`.
  static std::string run_js(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_call_async_javascript_function(
        shell_->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), async, &error);
          if (value == nullptr) {
            r->text = std::string("error: ") + (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
          } else {
            gchar* json = jsc_value_to_json(value, 0);
            r->text = json != nullptr ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          }
          r->done = true;
        },
        &result);
    EXPECT_TRUE(gt::spin_until([&] { return result.done; }, limit));
    return result.text;
  }

  static inline net::CommandContext* commands_ = nullptr;
  static inline std::shared_ptr<GtkShell> shell_;
};

TEST_F(MainWindow, OpensAt800By620CentredAndCannotBeMadeSmaller) {
  GtkWindow* window = shell_->main_window();
  EXPECT_STREQ(gtk_window_get_title(window), "Quorvel Uploader");
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 620);

  ::Window xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
  auto rect = gt::screen_rect(xid);
  int screen_width = WidthOfScreen(DefaultScreenOfDisplay(gt::display()));
  int screen_height = HeightOfScreen(DefaultScreenOfDisplay(gt::display()));
  EXPECT_NEAR(rect.x + rect.width / 2, screen_width / 2, 30);
  EXPECT_NEAR(rect.y + rect.height / 2, screen_height / 2, 30);
  auto hint = gt::min_size_hint(xid);
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(hint->width, 800);
  EXPECT_EQ(hint->height, 620);

  gtk_window_resize(window, 400, 300);
  gt::spin_for(300ms);
  gtk_window_get_size(window, &width, &height);
  EXPECT_GE(width, 800);
  EXPECT_GE(height, 620);
  gtk_window_resize(window, 1000, 700);
  EXPECT_TRUE(gt::spin_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 1000 && height == 700;
  }, 5s));
  gtk_window_resize(window, 800, 620);
  gt::spin_for(300ms);
}

TEST_F(MainWindow, ShowsThePageFromOurOriginUnderItsPolicy) {
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view()), "app://localhost/index.html");
  EXPECT_EQ(run_js("return document.title;"), "\"Quorvel Uploader\"");
  EXPECT_EQ(run_js("return typeof window.__QUORVEL__.core.invoke;"), "\"function\"");

  // An inline script is refused by the page's policy.
  std::string inline_script = run_js(R"(
    let violation = null;
    document.addEventListener('securitypolicyviolation', (e) => { violation = e.violatedDirective; });
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(script);
    await new Promise((resolve) => setTimeout(resolve, 200));
    return { ran: window.__inlineRan === true, violation };
  )");
  Json outcome = Json::parse(inline_script, nullptr, false);
  ASSERT_TRUE(outcome.is_object()) << inline_script;
  EXPECT_FALSE(outcome["ran"].get<bool>());
  EXPECT_TRUE(outcome["violation"].is_string() && outcome["violation"].get<std::string>().rfind("script-src", 0) == 0)
      << inline_script;

  // The module is allowed (own origin and hash); a script of another origin is not.
  std::string module = run_js(R"(
    const r = await fetch('uploader.mjs').then(() => 'fetched', (e) => 'refused');
    return r;
  )");
  EXPECT_EQ(module, "\"refused\"") << "connect-src names only the IPC channel";

  // The page's module and every flow module it imports load under the policy (through 'self';
  // only the entry module is named by its hash), and the page started: the script ticked the
  // share box from its empty storage.
  EXPECT_EQ(Json::parse(run_js(R"(
    const m = await import('./uploader.mjs');
    const flows = await Promise.all(['save-check', 'uploads', 'sign-in', 'rank', 'game-folder', 'app-updates',
      'feedback'].map((name) => import('./' + name + '.mjs')));
    return { wired: flows.every((f, i) => f.attach === m.FLOWS[i].attach),
             started: document.getElementById('share-cache').checked };
  )"), nullptr, false),
            Json({{"wired", true}, {"started", true}}));

  // Navigation away from the app's own origin is refused.
  run_js("window.location.href = 'https://example.invalid/'; return null;");
  gt::spin_for(300ms);
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view()), "app://localhost/index.html");
}

TEST_F(MainWindow, InvokeRoundTripsSettleWithTheReplyOrTheError) {
  EXPECT_EQ(run_js("return await window.__QUORVEL__.core.invoke('echo_for_test', { value: 'hello' });"),
            "\"hello\"");
  // A refusal is an Error whose message is the command's error, exactly; these carry no kind.
  const std::string refusal = " catch (e) { return [e instanceof Error, e.message, e.kind ?? null]; }";
  EXPECT_EQ(run_js("try { await window.__QUORVEL__.core.invoke('nope', {}); return 'resolved'; }" + refusal),
            "[true,\"Command nope not found\",null]");
  EXPECT_EQ(run_js("try { await window.__QUORVEL__.core.invoke('combat_logs_status', {}); return 'resolved'; }" +
                   refusal),
            "[true,\"invalid args `since` for command `combat_logs_status`: command combat_logs_status missing "
            "required key since\",null]");
  EXPECT_EQ(run_js("try { await window.__QUORVEL__.core.invoke('open_page', new Uint8Array([1, 2])); return 'x'; }" +
                   refusal),
            "[true,\"invalid args `page` for command `open_page`: command open_page expected a value for key page but "
            "the IPC call used a bytes payload\",null]");
  // Several at once: each promise settles with its own reply.
  EXPECT_EQ(run_js("const calls = [1, 2, 3, 4].map((n) => window.__QUORVEL__.core.invoke('echo_for_test', "
                   "{ value: 'v' + n })); return (await Promise.all(calls)).join(',');"),
            "\"v1,v2,v3,v4\"");
}

// A timer on the window's thread every 20 ms that asks the window to draw again: it counts its
// ticks, the draws that follow and the longest time between two ticks.
class DrawProbe {
 public:
  explicit DrawProbe(GtkWidget* window)
      : window_(window),
        last_(g_get_monotonic_time()),
        timer_(g_timeout_add(20, &DrawProbe::tick, this)),
        drawn_(g_signal_connect_after(window, "draw", G_CALLBACK(&DrawProbe::draw), this)) {}
  ~DrawProbe() {
    g_signal_handler_disconnect(window_, drawn_);
    g_source_remove(timer_);
  }
  DrawProbe(const DrawProbe&) = delete;
  DrawProbe& operator=(const DrawProbe&) = delete;

  int ticks() const { return ticks_; }
  int draws() const { return draws_; }
  std::chrono::microseconds longest_gap() const { return std::chrono::microseconds(longest_gap_); }

 private:
  static gboolean tick(gpointer data) {
    auto* probe = static_cast<DrawProbe*>(data);
    const gint64 now = g_get_monotonic_time();
    probe->longest_gap_ = std::max(probe->longest_gap_, now - probe->last_);
    probe->last_ = now;
    ++probe->ticks_;
    gtk_widget_queue_draw(probe->window_);
    return G_SOURCE_CONTINUE;
  }
  static gboolean draw(GtkWidget*, cairo_t*, gpointer data) {
    ++static_cast<DrawProbe*>(data)->draws_;
    return FALSE;
  }

  GtkWidget* window_;
  gint64 last_;
  gint64 longest_gap_ = 0;
  int ticks_ = 0;
  int draws_ = 0;
  guint timer_;
  gulong drawn_;
};

TEST_F(MainWindow, TheWindowKeepsDrawingWhileASynchronousCommandWorks) {
  {
    std::lock_guard lock(g_slow.mutex);
    g_slow.finished = false;
  }
  run_js("window.__slow = window.__QUORVEL__.core.invoke('slow_for_test', {}); return null;");
  ASSERT_TRUE(gt::spin_until([] { return g_slow.working.load(); }))
      << "the slow command never ran while the window ran";

  // While it works, a timer on the window's thread keeps firing, the window keeps drawing and the
  // page keeps answering.
  {
    const DrawProbe probe(GTK_WIDGET(shell_->main_window()));
    EXPECT_TRUE(gt::spin_until([&] { return probe.ticks() >= 10 && probe.draws() >= 3; }))
        << probe.ticks() << " ticks, " << probe.draws() << " draws";
    EXPECT_EQ(run_js("return 6 * 7;"), "42");
    EXPECT_TRUE(g_slow.working.load()) << "the command ended before the window was seen working";
  }

  {
    std::lock_guard lock(g_slow.mutex);
    g_slow.finished = true;
  }
  g_slow.finish.notify_all();
  EXPECT_EQ(run_js("return await window.__slow;"), "\"worked\"");
  std::lock_guard lock(g_slow.mutex);
  EXPECT_NE(g_slow.thread, std::this_thread::get_id()) << "it ran on the window's thread";
}

// The cache status at the caches' limits (a creature cache of 32 MiB, an update cache of 64 MiB)
// reads and compresses for seconds: all that while the window's timer keeps its pace and the window
// keeps drawing, where a command on the window's thread would leave one gap as long as the call.
TEST_F(MainWindow, TheWindowKeepsDrawingWhileTheCacheStatusWorksOnCachesAtTheirLimits) {
  const test::TempFolder folder;
  const std::filesystem::path root = folder / "_forever_";
  const std::filesystem::path wdb = root / "Cache" / "WDB" / "enUS";
  const auto write = [](const std::filesystem::path& file, const collection::ByteString& bytes) {
    test::write_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  write(wdb / "questcache.wdb", bench::quest_cache(100000));
  write(wdb / "creaturecache.wdb", bench::creature_cache(collection::kMaxRecordCacheBytes));
  write(wdb / "gameobjectcache.wdb", bench::gameobject_cache(100000));
  write(root / "Cache" / "ADB" / "enUS" / "DBCache.bin", bench::update_cache(collection::kMaxUpdateCacheBytes));
  const std::string use = "return await window.__QUORVEL__.core.invoke('use_game_root_for_test', { path: ";
  ASSERT_EQ(run_js(use + Json(root.string()).dump() + " });"), "null");

  std::string status;
  std::chrono::microseconds call{0};
  int ticks = 0;
  int draws = 0;
  std::chrono::microseconds longest_gap{0};
  {
    const DrawProbe probe(GTK_WIDGET(shell_->main_window()));
    const auto started = std::chrono::steady_clock::now();
    status = run_js("return await window.__QUORVEL__.core.invoke('game_cache_status', {});", 300s);
    call = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ticks = probe.ticks();
    draws = probe.draws();
    longest_gap = probe.longest_gap();
  }
  EXPECT_EQ(run_js(use + "null });"), "null");

  const Json text = Json::parse(status, nullptr, false);
  const Json reply = text.is_string() ? Json::parse(text.get<std::string>(), nullptr, false) : Json();
  ASSERT_TRUE(reply.is_object()) << status;
  EXPECT_EQ(reply["counts"].size(), 4U) << status;
  EXPECT_GE(ticks, 10) << "in " << call.count() << " us";
  EXPECT_GE(draws, 3) << "in " << call.count() << " us";
  EXPECT_LT(longest_gap * 2, call) << "the window's timer waited " << longest_gap.count() << " us of a call of "
                                   << call.count() << " us";
}

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

Rgb rgb_of(unsigned hex) { return {static_cast<int>(hex >> 16), static_cast<int>((hex >> 8) & 0xff), static_cast<int>(hex & 0xff)}; }

int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

std::string hex_of(Rgb c) {
  char text[32];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r & 0xff, c.g & 0xff, c.b & 0xff);
  return text;
}

// What the screen shows of the page: the root window's pixels, in page coordinates.
class ScreenShot {
 public:
  explicit ScreenShot(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int in_top_x = 0;
    int in_top_y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &in_top_x, &in_top_y);
    gdk_window_get_origin(gtk_widget_get_window(top), &x_, &y_);
    x_ += in_top_x;
    y_ += in_top_y;
    GdkWindow* root = gdk_get_default_root_window();
    shot_ = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  }
  ~ScreenShot() {
    if (shot_ != nullptr) g_object_unref(shot_);
  }
  ScreenShot(const ScreenShot&) = delete;
  ScreenShot& operator=(const ScreenShot&) = delete;

  bool ok() const { return shot_ != nullptr; }

  Rgb at(int page_x, int page_y) const {
    int x = std::clamp(x_ + page_x, 0, gdk_pixbuf_get_width(shot_) - 1);
    int y = std::clamp(y_ + page_y, 0, gdk_pixbuf_get_height(shot_) - 1);
    const guchar* pixel = gdk_pixbuf_get_pixels(shot_) + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(shot_) +
                          static_cast<std::ptrdiff_t>(x) * gdk_pixbuf_get_n_channels(shot_);
    return {pixel[0], pixel[1], pixel[2]};
  }

 private:
  GdkPixbuf* shot_ = nullptr;
  int x_ = 0;
  int y_ = 0;
};

TEST_F(MainWindow, SelectsShowThePageColoursNotTheDesktopTheme) {
  shell_->show_main_window();
  const Rgb page = rgb_of(0x071E33);   // the page colour, the select's background
  const Rgb text = rgb_of(0xFFF2DF);   // the main text colour
  const Rgb field = rgb_of(0x7B7D75);  // the select's border

  // The account select (enabled) on the Upload screen, the game copy select (disabled, as the page
  // has it until the copies are listed) on the Settings screen.
  struct Case {
    const char* id;
    const char* screen;
    bool disabled;
  };
  for (const Case& c : {Case{"account", "upload", false}, Case{"game-select", "settings", true}}) {
    std::string box = run_js(std::string(R"(
      document.getElementById('tab-)") + c.screen + R"(').click();
      const select = document.getElementById(')" + c.id + R"(');
      select.replaceChildren(new Option('WWWWWWWW', 'a'));
      select.hidden = false;
      select.disabled = )" + (c.disabled ? "true" : "false") + R"(;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100)));
      const r = select.getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
    )");
    Json rect = Json::parse(box, nullptr, false);
    ASSERT_TRUE(rect.is_object()) << box;
    const int x = rect["x"].get<int>();
    const int y = rect["y"].get<int>();
    const int width = rect["width"].get<int>();
    const int height = rect["height"].get<int>();
    ASSERT_GE(height, 44) << c.id;
    ASSERT_GE(width, 60) << c.id;
    gt::spin_for(300ms);
    ScreenShot shot(shell_->web_view());
    ASSERT_TRUE(shot.ok());
    EXPECT_TRUE(gt::screenshot(std::string("select-") + c.id + ".png"));

    // Inside the border: the padding left of the text and the room above and below it.
    for (auto [px, py] : {std::pair{x + 5, y + height / 2}, std::pair{x + width / 2, y + 4},
                          std::pair{x + width / 2, y + height - 5}, std::pair{x + 5, y + 12}}) {
      EXPECT_LE(distance(shot.at(px, py), page), 10)
          << c.id << " background at (" << px - x << "," << py - y << ") is " << hex_of(shot.at(px, py));
    }
    // The left border, straight at mid height.
    EXPECT_LE(distance(shot.at(x, y + height / 2), field), 24)
        << c.id << " border is " << hex_of(shot.at(x, y + height / 2));
    // The option's text: its brightest pixel is the main text colour.
    Rgb brightest;
    for (int py = y + 8; py < y + height - 8; ++py) {
      for (int px = x + 8; px < x + width / 2; ++px) {
        Rgb pixel = shot.at(px, py);
        if (pixel.r + pixel.g + pixel.b > brightest.r + brightest.g + brightest.b) brightest = pixel;
      }
    }
    EXPECT_LE(distance(brightest, text), 24) << c.id << " text is " << hex_of(brightest);
  }
  run_js("document.getElementById('tab-upload').click(); return null;");
}

TEST_F(MainWindow, MinimisingHidesAndEachWayBackShowsIt) {
  GtkWindow* window = shell_->main_window();
  struct Way {
    const char* name;
    std::function<void()> bring_back;
  };
  const Way ways[] = {
      {"tray open", [] { shell_->handle_tray_menu_event("open"); }},
      {"tray left release",
       [] {
         GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
         event->button.button = 1;
         gboolean handled = FALSE;
         g_signal_emit_by_name(shell_->tray_icon(), "button-release-event", event, &handled);
         gdk_event_free(event);
       }},
      {"show_main_window", [] { shell_->show_main_window(); }},
  };
  for (const Way& way : ways) {
    gtk_window_iconify(window);
    EXPECT_TRUE(gt::spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }, 5s)) << way.name;
    way.bring_back();
    EXPECT_TRUE(gt::spin_until(
        [&] {
          GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
          return gtk_widget_get_visible(GTK_WIDGET(window)) && gdk != nullptr &&
                 (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0 &&
                 gt::is_viewable(GDK_WINDOW_XID(gdk));
        },
        5s))
        << way.name;
  }
  // Neither a press nor a right or middle release brings it back.
  gtk_window_iconify(window);
  ASSERT_TRUE(gt::spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }, 5s));
  for (auto [type, button] : {std::pair{GDK_BUTTON_PRESS, 1u}, std::pair{GDK_BUTTON_RELEASE, 2u}}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.button = button;
    gboolean handled = FALSE;
    g_signal_emit_by_name(shell_->tray_icon(),
                          type == GDK_BUTTON_PRESS ? "button-press-event" : "button-release-event", event, &handled);
    gdk_event_free(event);
  }
  gt::spin_for(300ms);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  shell_->show_main_window();
  EXPECT_TRUE(gt::spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }, 5s));
  gt::spin_for(500ms);
  EXPECT_TRUE(gt::screenshot("window.png"));
}

// Answers the folder dialog once it shows: picks `folder`, or cancels when it is empty.
void answer_folder_dialog(const std::string& folder) {
  struct Answer {
    std::string folder;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<Answer*>(data);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* dialog = nullptr;
        for (GList* it = windows; it != nullptr; it = it->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            dialog = GTK_WIDGET(it->data);
          }
        }
        g_list_free(windows);
        if (dialog == nullptr) return G_SOURCE_CONTINUE;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose your game folder");
        if (answer->folder.empty()) {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        } else {
          // The chooser loads the folder before it can answer with it, as it would for a person.
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), answer->folder.c_str());
          g_timeout_add(500, [](gpointer widget) -> gboolean {
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
          }, dialog);
        }
        return G_SOURCE_REMOVE;
      },
      new Answer{folder}, [](gpointer data) { delete static_cast<Answer*>(data); });
}

TEST_F(MainWindow, TheFolderDialogAnswersBrowseGameFolder) {
  const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "game";
  std::filesystem::create_directories(folder / "_forever_");
  const std::string browse = "return await window.__QUORVEL__.core.invoke('browse_game_folder', {});";
  answer_folder_dialog("");
  EXPECT_EQ(run_js(browse), "null");
  answer_folder_dialog((folder / "_forever_").string());
  EXPECT_EQ(run_js(browse), Json((folder / "_forever_").string()).dump());
}

// The rows reach the page in the order the command writes their fields, through the real bridge.
TEST_F(MainWindow, GameFolderRowsKeepTheirFieldOrderInThePage) {
  namespace fs = std::filesystem;
  const fs::path install = fs::path(std::getenv("XDG_DATA_HOME")) / "copies";
  fs::create_directories(install / "_forever_" / "WTF");
  std::ofstream(install / ".build.info") << "Product|Version\nwowf|1.60.7\n";
  std::ofstream(install / "_forever_" / ".flavor.info") << "Product Flavor!STRING:0\nwowf\n";
  const std::string chosen = Json((install / "_forever_").string()).dump();
  EXPECT_EQ(run_js("return await window.__QUORVEL__.core.invoke('set_game_root', { path: " + chosen + " });"), chosen);
  EXPECT_EQ(run_js("const rows = await window.__QUORVEL__.core.invoke('game_folders', {});"
                   " return rows.map((row) => Object.keys(row).join(','));"),
            R"(["path,product,version,label"])");
}

TEST_F(MainWindow, LocalStorageSurvivesANewWindowWithTheSameDataFolder) {
  EXPECT_EQ(run_js("localStorage.setItem('quorvel.test', 'kept'); return localStorage.getItem('quorvel.test');"),
            "\"kept\"");
  gt::spin_for(1500ms);
  shell_.reset();
  gt::spin_for(500ms);
  auto context = create_config(embedded_assets());
  ASSERT_TRUE(context.has_value());
  shell_ = std::make_shared<GtkShell>(std::move(*context), *commands_, commands_with_echo());
  connect_commands(*shell_, *commands_);
  auto made = shell_->create_windows();
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(gt::spin_until([] { return !webkit_web_view_is_loading(shell_->web_view()); }));
  EXPECT_EQ(run_js("return localStorage.getItem('quorvel.test');"), "\"kept\"");
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(std::getenv("XDG_DATA_HOME")) /
                                            "net.quorvel.uploader" / "webkit"));
}

TEST_F(MainWindow, TimersKeepTheirPaceWhileTheWindowIsHidden) {
  gtk_widget_hide(GTK_WIDGET(shell_->main_window()));
  gt::spin_for(300ms);
  run_js("window.__ticks = 0; window.__timer = setInterval(() => { window.__ticks += 1; }, 100); return null;");
  gt::spin_for(2000ms);
  std::string ticks = run_js("clearInterval(window.__timer); return window.__ticks;");
  shell_->show_main_window();
  EXPECT_GE(std::stoi(ticks), 14) << "timers of a hidden page were throttled";
}

TEST_F(MainWindow, OnlyTheTopFramesOwnScriptReachesTheCommands) {
  g_counted = 0;
  // A frame of the page's own origin can post to the bridge, with or without a key of its own
  // making; none of it gets a reply or runs a command. The top frame's calls, sent after the
  // frame's and answered in turn, still work. (The navigation rules refuse the frame's srcdoc, so
  // it keeps its first, empty document, which has the page's origin.)
  Json outcome = Json::parse(run_js(R"(
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>a frame</p>';
    document.body.appendChild(frame);
    const origin = frame.contentWindow.origin;
    const bridge = frame.contentWindow.webkit.messageHandlers.quorvelIpc;
    const messages = [
      { cmd: 'count_for_test', payload: {} },
      { cmd: 'count_later_for_test', payload: {} },
      { key: '', cmd: 'count_for_test', payload: {} },
      { key: '@QUORVEL_BRIDGE_KEY@', cmd: 'count_for_test' },
      { key: 'a'.repeat(64), cmd: 'count_later_for_test' },
      { cmd: 'nope' },
    ];
    const fromFrame = messages.map((message) => bridge.postMessage(JSON.stringify(message))
      .then((reply) => (reply === undefined ? 'no reply' : reply), (error) => 'refused: ' + error));
    const own = await window.__QUORVEL__.core.invoke('count_for_test', {});
    const ownLater = await window.__QUORVEL__.core.invoke('count_later_for_test', {});
    const replies = await Promise.all(fromFrame);
    const frameInterface = typeof frame.contentWindow.__QUORVEL__;
    frame.remove();
    return { origin, replies, own, ownLater, frameInterface };
  )"), nullptr, false);
  ASSERT_TRUE(outcome.is_object()) << outcome;
  EXPECT_EQ(outcome["origin"], "app://localhost");
  EXPECT_EQ(outcome["replies"], Json(std::vector<std::string>(6, "no reply")));
  EXPECT_EQ(outcome["own"], "1") << "the frame's calls ran no command";
  EXPECT_EQ(outcome["ownLater"], "2");
  EXPECT_EQ(outcome["frameInterface"], "undefined") << "the script is the top frame's only";
  EXPECT_EQ(g_counted.load(), 2);

  // Every load of the page gets a key of its own, and its own calls work after a reload. (Last in
  // this file: the reloaded page starts again, and no later test waits for that.)
  webkit_web_view_reload(shell_->web_view());
  ASSERT_TRUE(gt::spin_until([] { return !webkit_web_view_is_loading(shell_->web_view()); }));
  EXPECT_EQ(run_js("return await window.__QUORVEL__.core.invoke('echo_for_test', { value: 'reloaded' });"),
            "\"reloaded\"");
}

}  // namespace
}  // namespace quorvel::shell

int main(int argc, char** argv) {
  // The app data folder (and the page's storage in it) goes to a folder of this run.
  char data_home[] = "/tmp/quorvel-gui-XXXXXX";
  if (::mkdtemp(data_home) == nullptr) return 1;
  ::setenv("XDG_DATA_HOME", data_home, 1);
  ::setenv("HOME", data_home, 1);
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  if (!quorvel::gui_test::remove_folder_once_left(data_home)) {
    std::fprintf(stderr, "the run's folder %s could not be removed\n", data_home);
    status = 1;
  }
  return status;
}
