// The client's messages as the timer thread applies them: the heartbeat
// channel and the control channel.
#ifndef KAVLOR_RUNTIME_CONTROL_MESSAGES_H
#define KAVLOR_RUNTIME_CONTROL_MESSAGES_H

// What applying a message asks of the timer thread.
enum class TIMER_ACTION { GO_ON, EXIT };

// Applies one heartbeat message: clears network_suspended, moves the
// heartbeat deadline on "<heartbeat/>", takes "<wss>", "<max_wss>" (finite
// values only) and the suspend_network element into zivra_status.
void apply_heartbeat_message(const char* msg);

// Applies one control message; the caller holds control_mutex. Every known
// element of the text is applied, in the order suspend, resume, quit, abort,
// reread_app_info, network_available. Returns EXIT (with the status handed
// to the worker) when act_on_control asks the runtime to end the process now.
TIMER_ACTION apply_control_message(const char* msg);

// Stops the descendants if the options say so and, with `wait`, holds the
// calling thread while suspended.
void suspend_activities(bool wait);

// Hands exit status `status` to the worker, whose next SIGALRM carries it
// out; with control_descendants the descendants get SIGTERM first.
void hand_exit_to_worker(int status);

#endif  // KAVLOR_RUNTIME_CONTROL_MESSAGES_H
