/* The floor for the launch benchmark: a bare WebKitGTK window, as small as such a program gets.
 * A window, a web view and a page whose inline script notes the time (epoch milliseconds) in the
 * page's title; the program prints "<script time> <main reached>" and ends. With --stay it prints
 * the same and keeps running, as the idle-memory measurement needs (window title "bare-webkit");
 * with --cpu as well it paints on the CPU, as the program does, for the floor of that setting. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <sys/time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static double main_reached;
static gboolean stay;

static double epoch_ms(void) {
  struct timeval now;
  gettimeofday(&now, NULL);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_usec / 1000.0;
}

static void title_changed(WebKitWebView* view, GParamSpec* spec, gpointer data) {
  (void)spec;
  (void)data;
  const char* title = webkit_web_view_get_title(view);
  if (title == NULL || title[0] == '\0') return;
  printf("%s %.1f\n", title, main_reached);
  fflush(stdout);
  if (!stay) _exit(0);
}

int main(int argc, char** argv) {
  main_reached = epoch_ms();
  stay = argc > 1 && g_strcmp0(argv[1], "--stay") == 0;
  const gboolean cpu = argc > 2 && g_strcmp0(argv[2], "--cpu") == 0;
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webkit");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 620);
  GtkWidget* view = webkit_web_view_new();
  if (cpu) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "notify::title", G_CALLBACK(title_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><title></title><script>"
                            "document.title = String(performance.timeOrigin + performance.now());"
                            "</script>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
