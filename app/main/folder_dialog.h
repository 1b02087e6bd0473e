// The window's folder dialog behind os::shell::pick_folder.
#pragma once

#include <gtk/gtk.h>

namespace ruvo::main {

// From now on, folder dialogs open as GTK file choosers over `window`, run on the GTK
// thread; the asking thread waits for the answer.
void install_folder_dialog(GtkWindow* window);

}  // namespace ruvo::main
