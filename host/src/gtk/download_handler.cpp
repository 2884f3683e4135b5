/*
 * Hooks every download of a context and asks the user where to save it. Each new download gets its
 * own handler for the destination, which runs the dialog and either sets the chosen URI or
 * cancels.
 */
#include "gtk/download_handler.hpp"

#include <gtk/gtk.h>

#include "gtk/gobject_ptr.hpp"

namespace kz::host::gtk {
namespace {

gboolean decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // gtk_widget_get_toplevel returns the topmost widget even when that is no window, so its type is
  // tested below before it becomes the dialog's parent.
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GObjectPtr<GtkFileChooserNative> dialog(
      gtk_file_chooser_native_new("Speichern unter", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Speichern", "_Abbrechen"));
  auto* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    gtk_file_chooser_set_current_folder(chooser, folder);
  }
  gtk_file_chooser_set_current_name(chooser, suggested_name);

  // Blocks in a nested main loop until the user answers, so the destination is settled before the
  // handler returns. TRUE tells WebKit the signal was handled, also after a cancel.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) {
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(gtk_file_chooser_get_uri(chooser));
  // The user has just confirmed replacing an existing file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
}

}  // namespace

void apply_download_handler(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace kz::host::gtk
