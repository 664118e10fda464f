// zivra-client-test-app: a small application on the project's runtime, for
// the client stand-in's end-to-end tests. It joins the runtime as the
// wrapper does (slot lock, heartbeat watching, control messages recorded,
// nothing acted on by the runtime itself), reports a status message every
// second, writes what it sees in zivra_status to "test_app_events.txt", and
// carries out the steps of its command line.
//
//   zivra-client-test-app [--run SECONDS] [STEP...]
//
// STEP is "T:ACTION[:ARG...]", T in seconds after the start:
//   T:checkpoint                 checkpoint_cpu_time takes the CPU time
//   T:trickle:VARIETY:TEXT       zivra_send_trickle_up
//   T:upload:NAME                writes NAME, asks for its upload, logs the answer
//   T:graphics:URL  T:desktop:ADDR   web graphics URL / remote desktop address
//   T:raw:CHANNEL:TEXT           TEXT ("\n" for a line end) straight onto a channel
//   T:finish:STATUS[:MESSAGE[:notice]]   zivra_finish / zivra_finish_message
//   T:temporary_exit:DELAY[:REASON]      zivra_temporary_exit
//   T:exit:CODE                  exit without a marker file
//   T:once:ACTION[:ARG...]       ACTION only in the first run in this slot
// Without a finish step it finishes with status 0 after --run seconds
// (default 30). A quit request gives a temporary exit of 1 s ("Quit
// requested"), an abort request a finish with 194, a missing client a
// temporary exit ("No heartbeat").
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lib/error_numbers.h"
#include "lib/init_data.h"
#include "lib/time_util.h"
#include "runtime/shmem.h"
#include "runtime/zivra_api.h"

namespace {

struct STEP {
  double at = 0;
  std::vector<std::string> words;  // action first
  bool done = false;
};

FILE* events = nullptr;

void event(const char* format, ...) __attribute__((format(printf, 1, 2)));
void event(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(events, format, args);
  va_end(args);
  fputc('\n', events);
  fflush(events);
}

std::string unescape_newlines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      i++;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Arguments of an action; its last one keeps its colons (texts, URLs).
size_t argument_count(const std::vector<std::string>& parts) {
  std::string action = parts[1];
  size_t extra = 0;
  if (action == "once") {
    if (parts.size() < 3) return 99;  // the inner action is still to come
    action = parts[2];
    extra = 1;
  }
  if (action == "raw" || action == "trickle") return extra + 2;
  if (action == "graphics" || action == "desktop" || action == "upload") return extra + 1;
  return extra + 3;
}

STEP parse_step(const std::string& arg) {
  STEP step;
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    size_t colon = arg.find(':', pos);
    bool last = colon == std::string::npos ||
                (parts.size() >= 2 && parts.size() == argument_count(parts) + 1);
    if (last) {
      parts.push_back(arg.substr(pos));
      break;
    }
    parts.push_back(arg.substr(pos, colon - pos));
    pos = colon + 1;
  }
  step.at = atof(parts[0].c_str());
  step.words.assign(parts.begin() + 1, parts.end());
  if (step.words.empty()) step.words.push_back("");
  for (std::string& w : step.words) w = unescape_newlines(w);
  return step;
}

double cpu_seconds() { return static_cast<double>(clock()) / CLOCKS_PER_SEC; }

SHMEM_CHANNEL* channel_by_name(SHMEM_REGION* r, const std::string& name) {
  struct { const char* name; SHMEM_CHANNEL* ch; } all[] = {
      {"control_reply", &r->control_reply}, {"graphics_reply", &r->graphics_reply},
      {"app_status", &r->app_status},       {"trickle_up", &r->trickle_up},
  };
  for (auto& c : all) {
    if (name == c.name) return c.ch;
  }
  return nullptr;
}

// The test application's own attachment, to put malformed texts on a
// channel, which the runtime's calls would never produce.
void send_raw(const std::string& channel, const std::string& text) {
  APP_INIT_DATA aid;
  zivra_get_init_data(aid);
  void* p = nullptr;
  int retval = aid.shm_key == -1 ? attach_mmap_file(MMAPPED_FILE_NAME, &p)
                                 : attach_shmem(aid.shm_key, &p);
  SHMEM_CHANNEL* ch = retval ? nullptr : channel_by_name(static_cast<SHMEM_REGION*>(p), channel);
  bool sent = false;
  for (int i = 0; ch && i < 50 && !(sent = ch->send(text.c_str())); i++) zivra_sleep(0.1);
  event("raw %s %s", channel.c_str(), sent ? "sent" : "not sent");
}

// Created at the first start, so later runs in the slot skip "once" steps.
constexpr const char* RAN_BEFORE_FILE = "test_app_ran_before";

struct APP {
  bool first_run = true;
  double start = 0, run_for = 30;
  double wu_cpu_time = 0, checkpoint_cpu = 0;
  std::vector<STEP> steps;
  std::vector<std::string> pending_uploads;
  ZIVRA_STATUS seen;
  bool network_seen = false;
};

double job_cpu(const APP& app) { return app.wu_cpu_time + cpu_seconds(); }

void do_step(APP& app, const STEP& given) {
  STEP s = given;
  if (s.words[0] == "once") {
    if (!app.first_run || s.words.size() < 2) return;
    s.words.erase(s.words.begin());
  }
  const std::vector<std::string>& w = s.words;
  const std::string& a = w[0];
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  if (a == "checkpoint") {
    app.checkpoint_cpu = job_cpu(app);
    event("checkpoint %f", app.checkpoint_cpu);
  } else if (a == "trickle") {
    event("trickle %d", zivra_send_trickle_up(arg(1).c_str(), arg(2).c_str()));
  } else if (a == "upload") {
    FILE* f = fopen(arg(1).c_str(), "we");
    if (f) {
      fputs("intermediate result\n", f);
      fclose(f);
    }
    event("upload %d", zivra_upload_file(arg(1)));
    app.pending_uploads.push_back(arg(1));
  } else if (a == "graphics") {
    zivra_set_web_graphics_url(arg(1).c_str());
  } else if (a == "desktop") {
    zivra_set_remote_desktop_addr(arg(1).c_str());
  } else if (a == "raw") {
    send_raw(arg(1), arg(2));
  } else if (a == "finish") {
    if (w.size() < 3) zivra_finish(atoi(arg(1).c_str()));
    zivra_finish_message(atoi(arg(1).c_str()), arg(2).c_str(), arg(3) == "notice");
  } else if (a == "temporary_exit") {
    zivra_temporary_exit(atoi(arg(1).c_str()), w.size() > 2 ? arg(2).c_str() : nullptr, false);
  } else if (a == "exit") {
    zivra_exit(atoi(arg(1).c_str()));
  }
}

void watch_flag(const char* name, int now, int& seen) {
  if (now == seen) return;
  event("%s %d", name, now);
  seen = now;
}

void reread(APP&) {
  zivra_status.reread_app_info = 0;
  zivra_parse_init_data_file();
  APP_INIT_DATA aid;
  zivra_get_init_data(aid);
  event("reread_app_info cpu_usage_limit=%g max_bytes_sec_up=%g max_bytes_sec_down=%g",
        aid.global_prefs.cpu_usage_limit, aid.global_prefs.max_bytes_sec_up,
        aid.global_prefs.max_bytes_sec_down);
}

// What the client asked for since the last look, and the answers to it.
void watch_status(APP& app) {
  ZIVRA_STATUS& seen = app.seen;
  int v;
  v = seen.suspended; watch_flag("suspended", zivra_status.suspended, v); seen.suspended = v;
  v = seen.network_suspended;
  watch_flag("network_suspended", zivra_status.network_suspended, v);
  seen.network_suspended = v;
  if (zivra_status.wss != seen.wss) {
    seen.wss = zivra_status.wss;
    event("wss %g max_wss %g", static_cast<double>(zivra_status.wss),
          static_cast<double>(zivra_status.max_wss));
  }
  if (!app.network_seen && zivra_network_poll() == 0) {
    app.network_seen = true;
    event("network_available");
  }
  if (zivra_status.reread_app_info) reread(app);
  if (zivra_status.abort_request) {
    event("abort_request 1");
    zivra_finish(194);
  }
  if (zivra_status.quit_request) {
    event("quit_request 1");
    zivra_temporary_exit(1, "Quit requested", false);
  }
  if (zivra_status.no_heartbeat) {
    event("no_heartbeat 1");
    zivra_temporary_exit(86400, "No heartbeat", false);
  }
}

void watch_uploads(APP& app) {
  for (size_t i = 0; i < app.pending_uploads.size(); i++) {
    int status = zivra_upload_status(app.pending_uploads[i]);
    if (status == ERR_NOT_FOUND) continue;
    event("upload_status %s %d", app.pending_uploads[i].c_str(), status);
    app.pending_uploads.erase(app.pending_uploads.begin() + static_cast<long>(i--));
  }
}

void report_status(APP& app, double t) {
  double fraction = t / app.run_for;
  if (fraction > 1) fraction = 1;
  zivra_report_app_status(job_cpu(app), app.checkpoint_cpu, fraction, 0, 0, 0);
}

int start_runtime(APP& app) {
  ZIVRA_OPTIONS opts = {};
  opts.holds_slot_lock = 1;
  opts.watch_heartbeat = 1;
  opts.handle_control_messages = 1;
  int retval = zivra_init_options(&opts);
  if (retval) return retval;
  APP_INIT_DATA aid;
  zivra_get_init_data(aid);
  app.wu_cpu_time = aid.wu_cpu_time;
  app.checkpoint_cpu = aid.wu_cpu_time;
  event("start standalone=%d shm_key=%d client_pid=%d wu_cpu_time=%g", zivra_is_standalone(),
        aid.shm_key, aid.client_pid, aid.wu_cpu_time);
  zivra_need_network();
  return 0;
}

void main_loop(APP& app) {
  double last_report = -1;
  for (;;) {
    double t = dtime() - app.start;
    for (STEP& s : app.steps) {
      if (!s.done && s.at <= t) {
        s.done = true;
        do_step(app, s);
      }
    }
    watch_status(app);
    watch_uploads(app);
    if (t - last_report >= 1 && !zivra_status.suspended) {
      report_status(app, t);
      last_report = t;
    }
    if (t >= app.run_for) zivra_finish(0);
    zivra_sleep(0.1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  APP app;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--run") == 0 && i + 1 < argc) {
      app.run_for = atof(argv[++i]);
    } else {
      app.steps.push_back(parse_step(argv[i]));
    }
  }
  events = fopen("test_app_events.txt", "ae");
  if (!events) return 1;
  app.start = dtime();
  app.first_run = access(RAN_BEFORE_FILE, F_OK) != 0;
  if (app.first_run) {
    FILE* f = fopen(RAN_BEFORE_FILE, "we");
    if (f) fclose(f);
  }
  if (start_runtime(app) != 0) return 2;
  main_loop(app);
}
