// Prints the clipboard's text: the release-build checks read what the page shows by selecting it
// and pressing Ctrl+C, as a user would copy it.
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text != NULL) fputs(text, stdout);
  g_free(text);
  return 0;
}
