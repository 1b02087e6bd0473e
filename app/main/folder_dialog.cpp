/*
 * Lets any thread ask for a folder while the dialog itself runs on the GTK thread. The installed
 * picker hands a job to the main context and blocks on a future until the dialog's answer arrives;
 * cancelling gives an empty optional.
 */
#include "main/folder_dialog.h"

#include <future>
#include <optional>
#include <string>

#include "os/shell.h"

namespace ruvo::main {

namespace {

struct DialogJob {
  GtkWindow* window = nullptr;
  std::string title;
  std::promise<std::optional<std::string>> answer;
};

std::optional<std::string> run_dialog(GtkWindow* window, const std::string& title) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The name is null when the choice has no local path, which then counts as no choice. GTK
    // allocates the string, so it is copied and freed.
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

gboolean dialog_on_gtk_thread(gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  job->answer.set_value(run_dialog(job->window, job->title));
  return G_SOURCE_REMOVE;
}

}  // namespace

void install_folder_dialog(GtkWindow* window) {
  os::shell::set_folder_picker([window](std::string_view title) -> std::optional<std::string> {
    // The GTK thread gets a pointer to this local; waiting for the answer keeps it in scope
    // meanwhile.
    DialogJob job{window, std::string(title), {}};
    auto answer = job.answer.get_future();
    // GTK may only be touched on its own thread; the asking job waits here.
    g_main_context_invoke(nullptr, dialog_on_gtk_thread, &job);
    return answer.get();
  });
}

}  // namespace ruvo::main
