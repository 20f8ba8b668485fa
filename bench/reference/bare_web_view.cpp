// The reference of the start benchmark: a bare window of the toolkit holding one web view of the
// program's window size, drawn the way the program draws it (no GL, no compositing, software
// rendering), loading a trivial page. Once the page has painted, it writes the page's time origin
// and its first contentful paint to <folder>/page.json, then the empty file <folder>/ready.
//
//   bench_reference_bare_web_view <folder>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Everything after the setup in main runs as callbacks on the one GTK main loop, sharing a
// Reference that lives on main's stack until the loop has ended. The finished load calls
// ask_for_paint, whose script answers in take_paint; that either sets a timer to ask again or
// writes the files. The window then stays open until it is destroyed or SIGTERM arrives.
constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Reference</title>"
    "<style>body{margin:0;background:#0a0a0a;color:#eee;font:14px sans-serif}</style></head>"
    "<body><header>Reference</header><main><p>A trivial page.</p></main></body></html>";

constexpr const char* kPaintScript =
    "JSON.stringify({timeOrigin: performance.timeOrigin, firstContentfulPaint: "
    "(performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime ?? null})";

struct Reference {
  WebKitWebView* view = nullptr;
  std::string folder;
};

void write_file(const std::string& path, const std::string& text) {
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
}

gboolean ask_for_paint(gpointer data);

void take_paint(GObject* view, GAsyncResult* result, gpointer data) {
  auto* reference = static_cast<Reference*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  std::string text;
  if (value != nullptr) {
    gchar* json = jsc_value_to_string(value);
    // Copied because the string from WebKit is freed on the next line.
    text = json;
    g_free(json);
    g_object_unref(value);
  }
  // A failed script leaves the text empty and is retried just like a page that has not painted
  // yet.
  if (text.empty() || text.find("\"firstContentfulPaint\":null") != std::string::npos) {
    g_timeout_add(50, ask_for_paint, reference);
    return;
  }
  write_file(reference->folder + "/page.json", text);
  // Written last, so whoever waits for this file finds page.json already closed.
  write_file(reference->folder + "/ready", "");
}

gboolean ask_for_paint(gpointer data) {
  auto* reference = static_cast<Reference*>(data);
  webkit_web_view_evaluate_javascript(reference->view, kPaintScript, -1, nullptr, nullptr, nullptr, take_paint,
                                      reference);
  // Makes each timer fire once; take_paint sets the next one only after an answer, so requests do
  // not pile up.
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  // FALSE keeps a value the caller has already set. Both variables must be in place before GTK
  // starts and the web view launches its processes, which inherit them.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  gtk_init(nullptr, nullptr);
  Reference reference;
  reference.folder = argv[1];

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  reference.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(reference.view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page's own #0a0a0a (0x0a is 10), so the view has the same colour before the page paints.
  GdkRGBA background{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};
  webkit_web_view_set_background_color(reference.view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(reference.view));
  // Connected before the load begins, so its end cannot be missed.
  g_signal_connect(reference.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) ask_for_paint(data);
                   }),
                   &reference);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // GLib runs this handler from the main loop rather than in signal context, where calling GTK
  // would not be allowed; main then returns 0.
  g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  webkit_web_view_load_html(reference.view, kPage, "file:///");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
