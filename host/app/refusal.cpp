/*
 * Reports a failed start on standard error first, then, when GTK can open a display, in a modal
 * error window with a single close button, returning once the user closes it.
 */
#include "app/refusal.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace vm {

void show_start_refusal(const std::string& why, const std::string& folder) {
  std::fprintf(stderr, "启动失败: %s\n", why.c_str());
  if (!folder.empty()) std::fprintf(stderr, "%s\n", folder.c_str());
  std::fflush(stderr);
  // Without a display, the standard error lines are all the user gets.
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", why.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "关闭", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  if (!folder.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", folder.c_str());
  const std::string title = "启动失败: " + why;
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // Pending events are then drained so the window leaves the screen before this returns.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace vm
