// Writes a PNG of a region of the X display to standard output: `tickvane-xshot X Y WIDTH HEIGHT`.
// The end-to-end tests take their WebKitGTK screenshots with it, straight from the virtual display.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tickvane-xshot X Y WIDTH HEIGHT\n");
    return 2;
  }
  gdk_init(&argc, &argv);
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) {
    std::fprintf(stderr, "tickvane-xshot: no display\n");
    return 1;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
  if (!shot) {
    std::fprintf(stderr, "tickvane-xshot: cannot read the region\n");
    return 1;
  }
  gchar* buf = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  if (!gdk_pixbuf_save_to_buffer(shot, &buf, &len, "png", &err, nullptr)) {
    std::fprintf(stderr, "tickvane-xshot: %s\n", err ? err->message : "cannot encode");
    return 1;
  }
  std::fwrite(buf, 1, len, stdout);
  g_free(buf);
  g_object_unref(shot);
  return 0;
}
