/* A window whose one button can be dragged as files (text/uri-list), for dropping files on the
 * program under Xvfb: dragsource FILE... */
#include <gtk/gtk.h>

/* The NULL-terminated list of file URIs handed out on every drag. It is filled once in main and
   kept for the whole run. */
static char** uris;

static void on_get(GtkWidget* w, GdkDragContext* ctx, GtkSelectionData* data, guint info, guint time,
                   gpointer user) {
  (void)w; (void)ctx; (void)info; (void)time; (void)user;
  gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  /* argc slots hold the argc - 1 URIs plus the zeroed NULL end that gtk_selection_data_set_uris
     needs. A path that cannot become a URI leaves NULL and cuts the list short. */
  uris = g_new0(char*, argc);
  for (int i = 1; i < argc; i++) uris[i - 1] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "dragsource");
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 60);
  /* Placed at 0,0 and kept above other windows, so the button sits at a fixed screen spot. */
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  GtkWidget* button = gtk_button_new_with_label("files");
  /* No targets are given here. The uri-list target is added next, and only left-button copy drags
     are offered. */
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(button);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(on_get), NULL);
  gtk_container_add(GTK_CONTAINER(win), button);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
