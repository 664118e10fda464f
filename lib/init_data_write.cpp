// The writer of "init_data.xml".
#include <cstring>

#include "lib/init_data.h"
#include "lib/xml_parser.h"

namespace {

// Opens the root element that write_init_data_file closes, so this has to run before the other
// writers. The values are matched to the format by position: a new field needs its line in the
// format and its argument at the same place in the list.
void write_versions(TEXT_IO& out, const APP_INIT_DATA& aid) {
  out.print("<app_init_data>\n"
            "<major_version>%d</major_version>\n"
            "<minor_version>%d</minor_version>\n"
            "<release>%d</release>\n"
            "<app_version>%d</app_version>\n"
            "<userid>%d</userid>\n"
            "<teamid>%d</teamid>\n"
            "<hostid>%d</hostid>\n",
            aid.major_version, aid.minor_version, aid.release, aid.app_version, aid.userid,
            aid.teamid, aid.hostid);
}

// An empty value prints nothing, so the element is absent rather than present and empty. The first
// character is read without a null test, so value must point to a terminated string.
void write_text(TEXT_IO& out, const char* name, const char* value) {
  if (value[0]) out.print("<%s>%s</%s>\n", name, value, name);
}

// Same rule for an empty value as write_text, but the text goes through xml_escape first, so
// markup characters in a name do not end up as tags.
void write_escaped(TEXT_IO& out, const char* name, const char* value) {
  if (!value[0]) return;
  char buf[2048];
  xml_escape(value, buf, sizeof(buf));
  out.print("<%s>%s</%s>\n", name, buf, name);
}

// The stored text is the whole element as the reader copied it, its tag
// lines included. Written as it is, less the line break after the start tag,
// the reader copies back exactly the same text; wrapping it once more would
// nest the element and add a line on every round trip.
void write_project_preferences(TEXT_IO& out, const char* text) {
  // Unlike the other texts this one may be null; null and empty both leave the element out.
  if (!text || !text[0]) return;
  static const char start[] = "<project_preferences>\n";
  // sizeof counts the terminating NUL, hence the - 1: 22 characters are compared and then skipped.
  // A stored "<project_preferences>\n<a/>\n</project_preferences>\n" goes out as
  // "<project_preferences><a/>\n</project_preferences>\n", with the end tag coming from the stored
  // text.
  if (strncmp(text, start, sizeof(start) - 1) == 0) {
    out.print("<project_preferences>%s", text + sizeof(start) - 1);
  } else {
    // Text that does not begin with the start tag line is taken as bare content and gets both tags
    // here.
    out.print("<project_preferences>\n%s</project_preferences>\n", text);
  }
}

// Only the team and user names are escaped. The key at the end is printed whatever its value, 0
// included, while empty texts are skipped.
void write_identity(TEXT_IO& out, const APP_INIT_DATA& aid) {
  write_text(out, "app_name", aid.app_name);
  write_text(out, "symstore", aid.symstore);
  write_text(out, "acct_mgr_url", aid.acct_mgr_url);
  write_project_preferences(out, aid.project_preferences);
  write_escaped(out, "team_name", aid.team_name);
  write_escaped(out, "user_name", aid.user_name);
  write_text(out, "project_dir", aid.project_dir);
  write_text(out, "zivra_dir", aid.zivra_dir);
  write_text(out, "authenticator", aid.authenticator);
  write_text(out, "wu_name", aid.wu_name);
  write_text(out, "result_name", aid.result_name);
  out.print("<shm_key>%d</shm_key>\n", aid.shm_key);
}

// Prints its fields unconditionally, zeros too. Flags become 1 or 0 to suit %d, and %f keeps six
// decimals, so a fraction of 0.1234567 is written as 0.123457.
void write_job(TEXT_IO& out, const APP_INIT_DATA& aid) {
  out.print("<slot>%d</slot>\n"
            "<client_pid>%d</client_pid>\n"
            "<wu_cpu_time>%f</wu_cpu_time>\n"
            "<starting_elapsed_time>%f</starting_elapsed_time>\n"
            "<using_sandbox>%d</using_sandbox>\n"
            "<vm_extensions_disabled>%d</vm_extensions_disabled>\n"
            "<user_total_credit>%f</user_total_credit>\n"
            "<user_expavg_credit>%f</user_expavg_credit>\n"
            "<host_total_credit>%f</host_total_credit>\n"
            "<host_expavg_credit>%f</host_expavg_credit>\n"
            "<resource_share_fraction>%f</resource_share_fraction>\n"
            "<checkpoint_period>%f</checkpoint_period>\n"
            "<fraction_done_start>%f</fraction_done_start>\n"
            "<fraction_done_end>%f</fraction_done_end>\n",
            aid.slot, aid.client_pid, aid.wu_cpu_time, aid.starting_elapsed_time,
            aid.using_sandbox ? 1 : 0, aid.vm_extensions_disabled ? 1 : 0,
            aid.user_total_credit, aid.user_expavg_credit, aid.host_total_credit,
            aid.host_expavg_credit, aid.resource_share_fraction, aid.checkpoint_period,
            aid.fraction_done_start, aid.fraction_done_end);
  // The type is printed directly, not through write_text, so an empty one still gives
  // <gpu_type></gpu_type>.
  out.print("<gpu_type>%s</gpu_type>\n"
            "<gpu_device_num>%d</gpu_device_num>\n"
            "<gpu_opencl_dev_index>%d</gpu_opencl_dev_index>\n"
            "<gpu_usage>%f</gpu_usage>\n"
            "<ncpus>%f</ncpus>\n"
            "<rsc_fpops_est>%f</rsc_fpops_est>\n"
            "<rsc_fpops_bound>%f</rsc_fpops_bound>\n"
            "<rsc_memory_bound>%f</rsc_memory_bound>\n"
            "<rsc_disk_bound>%f</rsc_disk_bound>\n"
            "<computation_deadline>%f</computation_deadline>\n"
            "<vbox_window>%d</vbox_window>\n",
            aid.gpu_type, aid.gpu_device_num, aid.gpu_opencl_dev_index, aid.gpu_usage,
            aid.ncpus, aid.rsc_fpops_est, aid.rsc_fpops_bound, aid.rsc_memory_bound,
            aid.rsc_disk_bound, aid.computation_deadline, aid.vbox_window ? 1 : 0);
}

}  // namespace

// Writes the whole document in one pass: the root's start tag with the versions, the remaining
// fields, the nested records, the file names, then the end tag. The result is 0 in every case.
int write_init_data_file(FILE* f, const APP_INIT_DATA& aid) {
  TEXT_IO out(f);
  write_versions(out, aid);
  write_identity(out, aid);
  write_job(out, aid);
  aid.host_info.write(out, true, true);
  aid.proxy_info.write(out);
  aid.global_prefs.write(out);
  // One element per name, in the order of the container; with no names nothing is printed.
  for (const std::string& name : aid.app_files) {
    out.print("<app_file>%s</app_file>\n", name.c_str());
  }
  out.print("</app_init_data>\n");
  return 0;
}
