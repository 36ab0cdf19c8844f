// Downloads: nothing a page starts is written unless the window's download hook lets it ask
// and the user then chooses the place in the desktop's save dialog (a portal's where there is
// one). The file is written under a temporary name beside the chosen one and renamed when the
// transfer has finished, so a failed or interrupted download never leaves a file under the
// chosen name.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "common/diagnostics.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/initiator.hpp"

namespace vantro::shell {

// One download, from its start until the engine lets it go (the record is the download's
// object data, freed with it).
struct GtkDownload {
  GtkShell* shell = nullptr;
  WebKitDownload* download = nullptr;  // not owned: the record lives as long as the download
  std::string label;
  std::string url;
  bool main_frame = true;
  std::string source_origin;
  std::string top_origin;
  bool holds_dialog = false;
  bool failed = false;
  std::string temp_path;   // what the engine writes, beside the chosen file
  std::string final_path;  // what the user chose
  GObjectPtr<GtkFileChooserNative> chooser;

  static gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer self);
  static void on_chooser_response(GtkNativeDialog*, gint response, gpointer self);
  static void on_failed(WebKitDownload*, GError*, gpointer self);
  static void on_finished(WebKitDownload*, gpointer self);

  void release_dialog() {
    if (!holds_dialog) return;
    holds_dialog = false;
    shell->download_dialog_open_ = false;
  }
  void choose(const std::string& path);
};

namespace {

constexpr std::size_t kRememberedResponses = 16;

std::string download_folder() {
  // The user's download folder (XDG user dirs), else home.
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
  return g_get_home_dir();
}

std::string referrer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return value ? value : "";
}

}  // namespace

void GtkShell::init_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&GtkShell::on_download_started), this);
}

void GtkShell::note_frame_response(GtkShellWindow& w, WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (!uri) return;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  char* disposition = nullptr;
  const bool attachment =
      headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
      disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (!attachment && webkit_response_policy_decision_is_mime_type_supported(decision)) return;
  auto& remembered = w.download_responses;
  if (remembered.size() >= kRememberedResponses) remembered.erase(remembered.begin());
  remembered.emplace_back(uri,
                          webkit_response_policy_decision_is_main_frame_main_resource(decision));
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkShellWindow* w = view ? shell->find_by_view(view) : nullptr;
  if (!w) {
    // Not a page of one of the windows (nothing else starts downloads): nowhere to ask.
    webkit_download_cancel(download);
    return;
  }
  auto record = std::make_unique<GtkDownload>();
  record->shell = shell;
  record->download = download;
  record->label = w->label;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  record->url = uri ? uri : "";
  const char* top = webkit_web_view_get_uri(view);
  record->top_origin = origin_of(top ? top : "");
  const std::string referrer = request ? referrer_of(request) : std::string();

  // Which load asked: the response decision knows; a download without one (a download link)
  // is judged by its referrer.
  auto& remembered = w->download_responses;
  auto seen = std::find_if(remembered.rbegin(), remembered.rend(),
                           [&](const auto& entry) { return entry.first == record->url; });
  if (seen != remembered.rend()) {
    record->main_frame = seen->second;
    remembered.erase(std::next(seen).base());
  } else {
    record->main_frame = referrer_is_top_level(referrer, top ? top : "");
  }
  record->source_origin = !referrer.empty()    ? origin_of(referrer)
                          : record->main_frame ? record->top_origin
                                               : std::string();
  // A blob URL names the origin of the document that made it, whatever the referrer says.
  if (record->url.starts_with("blob:") && origin_of(record->url) != record->top_origin) {
    record->main_frame = false;
    record->source_origin = origin_of(record->url);
  }

  GtkDownload* raw = record.release();
  g_object_set_data_full(G_OBJECT(download), "vantro-download", raw,
                         [](gpointer p) { delete static_cast<GtkDownload*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkDownload::on_decide_destination),
                   raw);
  g_signal_connect(download, "failed", G_CALLBACK(&GtkDownload::on_failed), raw);
  g_signal_connect(download, "finished", G_CALLBACK(&GtkDownload::on_finished), raw);
}

gboolean GtkDownload::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                            gpointer self) {
  auto* d = static_cast<GtkDownload*>(self);
  GtkShell* shell = d->shell;
  GtkShellWindow* w = shell->find(d->label);
  DownloadRequest request;
  request.url = d->url;
  request.main_frame = d->main_frame;
  request.source_origin = d->source_origin;
  request.top_origin = d->top_origin;
  request.suggested_name = suggested ? suggested : "";
  request.dialog_open = shell->download_dialog_open_;
  DownloadVerdict verdict = w ? shell->decide_download(d->label, request) : DownloadVerdict{};
  if (!verdict.ask) {
    webkit_download_cancel(download);
    return TRUE;
  }
  d->holds_dialog = true;
  shell->download_dialog_open_ = true;
  d->chooser.reset(gtk_file_chooser_native_new("Save File", w->window, GTK_FILE_CHOOSER_ACTION_SAVE,
                                               "_Save", "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d->chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, verdict.name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d->chooser.get()), TRUE);
  // The download waits for its destination; it stays alive until the user answers.
  g_object_ref(download);
  g_signal_connect(d->chooser.get(), "response", G_CALLBACK(&GtkDownload::on_chooser_response), d);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d->chooser.get()));
  return TRUE;
}

void GtkDownload::on_chooser_response(GtkNativeDialog*, gint response, gpointer self) {
  auto* d = static_cast<GtkDownload*>(self);
  WebKitDownload* download = d->download;
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d->chooser.get()))) {
      path = chosen;
      g_free(chosen);
    }
  }
  d->release_dialog();
  if (path.empty()) {
    webkit_download_cancel(download);
  } else if (!d->failed) {
    d->choose(path);
  }
  // The chooser goes outside its own signal emission; the record may go with the download.
  GtkFileChooserNative* chooser = d->chooser.get();
  g_object_ref(chooser);
  d->chooser.reset();
  g_idle_add(
      [](gpointer c) {
        g_object_unref(c);
        return G_SOURCE_REMOVE;
      },
      chooser);
  g_object_unref(download);
}

void GtkDownload::choose(const std::string& path) {
  // A fresh name of our own beside the chosen file: on the same file system, so the final
  // rename is one step, and never a name another program could have prepared.
  gchar* folder = g_path_get_dirname(path.c_str());
  std::string temp = std::string(folder) + "/.vantro-download-XXXXXX";
  g_free(folder);
  int fd = g_mkstemp_full(temp.data(), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    report_silent_failure("download", "cannot create a file in the chosen folder");
    webkit_download_cancel(download);
    return;
  }
  close(fd);
  temp_path = temp;
  final_path = path;
  gchar* uri = g_filename_to_uri(temp_path.c_str(), nullptr, nullptr);
  if (!uri) {
    unlink(temp_path.c_str());
    temp_path.clear();
    webkit_download_cancel(download);
    return;
  }
  // The temporary file exists (it was made above), so the engine must be let to replace it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

void GtkDownload::on_failed(WebKitDownload*, GError* error, gpointer self) {
  auto* d = static_cast<GtkDownload*>(self);
  d->failed = true;
  if (!d->temp_path.empty()) {
    unlink(d->temp_path.c_str());
    d->temp_path.clear();
  }
  // The user chose a place and gets no file: say so where it can be found. The engine's text
  // is left out, since it may name the URL.
  const bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                                  WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  if (!cancelled && !d->final_path.empty()) {
    report_silent_failure("download", "the transfer failed; nothing was kept");
  }
}

void GtkDownload::on_finished(WebKitDownload* download, gpointer self) {
  // Also emitted after a failure, which has already cleaned up.
  auto* d = static_cast<GtkDownload*>(self);
  if (d->failed || d->temp_path.empty()) return;
  // A body cut off short of its announced length can end as if complete: it is a failure.
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
  if (announced > 0 && webkit_download_get_received_data_length(download) < announced) {
    unlink(d->temp_path.c_str());
    d->temp_path.clear();
    report_silent_failure("download", "the transfer failed; nothing was kept");
    return;
  }
  if (rename(d->temp_path.c_str(), d->final_path.c_str()) != 0) {
    report_silent_failure("download", "cannot put the file under the chosen name");
    unlink(d->temp_path.c_str());
  }
  d->temp_path.clear();
}

}  // namespace vantro::shell
