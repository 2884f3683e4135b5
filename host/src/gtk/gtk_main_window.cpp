// GTK 3 + WebKitGTK backend of the main window.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "gtk/app_web_view.hpp"
#include "window.hpp"

namespace kz::host {
namespace gtk {
namespace {

// Dereferences the lookup without a test: build_app_config() has already thrown if the icon is
// absent.
GObjectPtr<GdkPixbuf> load_icon(const AssetTable& resources) {
  const EmbeddedAsset* asset = resources.find(kIconPath);
  const auto png = resources.decompress(*asset);
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GError* error = nullptr;
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader.get(), &error)) {
    // The message is copied into the exception before the GError that owns it is freed.
    StartupError failure(std::string("application icon unreadable: ") + error->message);
    g_error_free(error);
    throw failure;
  }
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The loader owns the pixbuf and is released at return, so the result needs a reference of its
  // own.
  return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(icon)));
}

// Owns the top-level window and the web view in it. The constructor builds everything, run() loads
// the page and blocks, and destroying the window, whether by the user, a signal or the destructor,
// ends in on_destroy.
class GtkMainWindow final : public Window {
 public:
  explicit GtkMainWindow(const AppConfig& config) : config_(config) {
    const std::string identifier(config.identity.identifier);
    const std::string product(config.identity.product_name);
    g_set_prgname(identifier.c_str());
    g_set_application_name(product.c_str());
    // Unlike gtk_init, this reports a missing display instead of ending the process, so it can
    // become a StartupError.
    if (!gtk_init_check(nullptr, nullptr)) throw StartupError("cannot open the display");
    gdk_set_program_class(product.c_str());
    gtk_window_set_default_icon(load_icon(config.resources).get());

    const WindowSettings& settings = config.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(window_);
    gtk_window_set_role(window, std::string(settings.label).c_str());
    set_title(nullptr);
    gtk_window_set_default_size(window, settings.width, settings.height);
    // Only the minimum size is read from the struct, as the mask in the call below says.
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

    web_ = create_app_web_view(config);
    // The container takes over the view's floating reference, so the view now lives and dies with
    // the window.
    gtk_container_add(GTK_CONTAINER(window_), web_.view);
    g_signal_connect(web_.view, "notify::title", G_CALLBACK(on_page_title), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // GLib runs the callback from the main loop, not inside the signal handler, so it may call
      // GTK.
      g_unix_signal_add(signal, on_quit_signal, this);
    }
  }

  ~GtkMainWindow() override {
    // Runs before the members are destroyed, so the view goes before web_ drops its context. A
    // window already closed is null here and is skipped.
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  void run() override {
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_.view), std::string(config_.window.entry_uri).c_str());
    // Returns once on_destroy quits the loop.
    gtk_main();
  }

 private:
  // The title follows the page, so the unread counter the UI puts there ("(3) Kelvrane Zire")
  // shows in the task bar; an empty page title falls back to the configured one.
  void set_title(const char* page_title) {
    const std::string title =
        page_title != nullptr && *page_title != '\0' ? std::string(page_title) : std::string(config_.window.title);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }

  static void on_page_title(WebKitWebView* view, GParamSpec*, gpointer self) {
    static_cast<GtkMainWindow*>(self)->set_title(webkit_web_view_get_title(view));
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    // Cleared first so that neither the destructor nor a later signal destroys the window again.
    static_cast<GtkMainWindow*>(self)->window_ = nullptr;
    // The level is 0 when the window is destroyed outside run(), and then there is no loop to
    // quit.
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // A termination request closes the window like the user would, so the engine shuts down
  // cleanly and flushes the page's storage.
  static gboolean on_quit_signal(gpointer self) {
    auto* me = static_cast<GtkMainWindow*>(self);
    if (me->window_ != nullptr) gtk_widget_destroy(me->window_);
    // Keeps the source installed: a second signal during shutdown still lands here and is ignored,
    // as window_ is null by then.
    return G_SOURCE_CONTINUE;
  }

  // Held by reference, and the scheme handler keeps a pointer to its asset table, so the
  // configuration must outlive the window.
  const AppConfig& config_;
  GtkWidget* window_ = nullptr;
  AppWebView web_;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<Window> create_main_window(const AppConfig& config) {
  // The asset table may be empty, so the entry page is checked before a window opens that could
  // only show "Not Found".
  if (config.assets.find(kEntryPath) == nullptr) {
    throw StartupError("the embedded user interface has no index.html");
  }
  return std::make_unique<gtk::GtkMainWindow>(config);
}

void report_startup_failure(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace kz::host
