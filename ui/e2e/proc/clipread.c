// Prints the clipboard's text: the release-build checks read what the page shows by selecting it
// and pressing Ctrl+C, as a user would copy it. With "clear", empties the clipboard instead (it
// takes the clipboard and ends, leaving no owner), so that a copy that never happened reads as
// nothing rather than as the last one.
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (argc > 1 && strcmp(argv[1], "clear") == 0) {
    gtk_clipboard_set_text(clipboard, "", 0);
    gdk_display_sync(gdk_display_get_default());
    return 0;
  }
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (text != NULL) fputs(text, stdout);
  g_free(text);
  return 0;
}
