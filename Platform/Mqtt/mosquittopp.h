// An object wrapper over the libmosquitto C API, with the extra calls the
// MQTT client library uses: batched subscribe and unsubscribe, an HTTP
// CONNECT proxy, SOCKS5, a ping-status byte, log bits that mark the connect
// handshake and disconnect codes that carry a broker's refusal.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// One node of a topic list handed to subscribe_ex and unsubscribe_ex. The
// caller owns the nodes and the names.
struct mosquitto_topic {
  char* topic;
  int qos;
  mosquitto_topic* next;
};

namespace mosqpp {

class HttpConnectTunnel;

// Bits added to libmosquitto's log level (MOSQ_LOG_*) for two lines of the
// handshake.
constexpr int LOG_CONNECT_SENT = 0x100;
constexpr int LOG_CONNACK_RECEIVED = 0x1000;

// on_disconnect reports a broker's refusal as this base plus the CONNACK
// return code (101 to 105).
constexpr int DISCONNECT_REFUSED_BASE = 100;

// libmosquitto's process-wide state, counted: the first lib_init sets it up,
// the matching last lib_cleanup tears it down. A cleanup without an init does
// nothing.
int lib_init();
int lib_cleanup();
int lib_init_count();

// The code on_disconnect reports for libmosquitto's result `rc`.
// `connackCode` is the broker's refusal of the attempt, 0 when none came.
int disconnect_code(int rc, int connackCode);

// The level on_log reports: libmosquitto's level plus LOG_CONNECT_SENT or
// LOG_CONNACK_RECEIVED when the text is that handshake line.
int log_level(int level, const char* text);

class mosquittopp {
 public:
  // transportFlag and secondFlag are kept for the owner (transport_flag(),
  // second_flag()); this build gives them no effect on the connection.
  mosquittopp(const char* id, bool cleanSession, bool transportFlag, bool secondFlag);
  virtual ~mosquittopp();

  mosquittopp(const mosquittopp&) = delete;
  mosquittopp& operator=(const mosquittopp&) = delete;

  int username_pw_set(const char* user, const char* password);
  // The network thread waits delay seconds before its first reconnect, and
  // delay times the attempt's number (its square with exponentialBackoff)
  // before the later ones, never more than delayMax.
  int reconnect_delay_set(unsigned int delay, unsigned int delayMax, bool exponentialBackoff);
  int connect_async(const char* host, int port, int keepalive);
  // Sends DISCONNECT. The requests still unanswered get up to ten seconds
  // first; the network thread then queues DISCONNECT between two reads and
  // reads nothing more, so no packet the broker sends meanwhile can end the
  // connection without it.
  int disconnect();
  // Starts the network thread: it reads, writes, pings and reconnects after a
  // lost connection until loop_stop.
  int loop_start();
  // Ends and joins the network thread (force makes no difference). A
  // DISCONNECT queued before is given up to three seconds to go out; callbacks
  // that are running finish first and none start after the call begins.
  int loop_stop(bool force);

  // One proxy per instance, set before connect_async. The HTTP proxy is
  // reached through a loopback tunnel that sends CONNECT for the broker.
  int http_proxy_set(const char* host, int port, const char* user, const char* password);
  int socks5_set(const char* host, int port, const char* user, const char* password);
  // Set before connect_async: the connection speaks TLS 1.2 or later, and
  // the broker's certificate must chain to the system's trust store (the
  // file SSL_CERT_FILE names, when set) and name the host given to
  // connect_async, also through a proxy.
  void tls_verified_set(bool on) { m_tls = on; }

  // One SUBSCRIBE (UNSUBSCRIBE) request for the whole list, whose message id
  // is written to *mid. All nodes of a subscribe list carry the same QoS;
  // a list that mixes QoS values is refused with MOSQ_ERR_INVAL.
  int subscribe_ex(int* mid, const mosquitto_topic* topics);
  int unsubscribe_ex(int* mid, const mosquitto_topic* topics);

  // Kept for the owner; it does not change what goes on the wire.
  void set_ping_status(char status);
  char ping_status() const;

  bool clean_session() const { return m_cleanSession; }
  bool transport_flag() const { return m_transportFlag; }
  bool second_flag() const { return m_secondFlag; }

  virtual void on_connect(int rc) {}
  virtual void on_disconnect(int rc) {}
  virtual void on_publish(int mid) {}
  virtual void on_message(const mosquitto_message* message) {}
  virtual void on_subscribe(int mid, int qosCount, const int* grantedQos) {}
  virtual void on_unsubscribe(int mid) {}
  virtual void on_log(int level, const char* text) {}
  virtual void on_error() {}

 private:
  static void ConnectThunk(mosquitto*, void* self, int rc);
  static void DisconnectThunk(mosquitto*, void* self, int rc);
  static void PublishThunk(mosquitto*, void* self, int mid);
  static void MessageThunk(mosquitto*, void* self, const mosquitto_message* message);
  static void SubscribeThunk(mosquitto*, void* self, int mid, int qosCount, const int* grantedQos);
  static void UnsubscribeThunk(mosquitto*, void* self, int mid);
  static void LogThunk(mosquitto*, void* self, int level, const char* text);

  void Answered(int mid);
  // Runs a callback unless loop_stop has begun.
  template <typename F>
  void Dispatch(F&& callback);
  // The network thread.
  void Run();
  // Wakes the network thread's poll; for packets queued by other threads.
  void Wake();
  std::chrono::seconds NextReconnectDelay();

  mosquitto* m_mosq = nullptr;
  const bool m_cleanSession;
  const bool m_transportFlag;
  const bool m_secondFlag;
  std::atomic<char> m_pingStatus{0};
  std::atomic<int> m_refusal{0};
  std::unique_ptr<HttpConnectTunnel> m_tunnel;
  bool m_socks5 = false;
  bool m_tls = false;
  std::mutex m_callbackLock;
  bool m_stopping = false;
  std::mutex m_disconnectLock;
  std::condition_variable m_disconnectDone;
  std::set<int> m_unanswered;  // message ids of requests awaiting SUBACK or UNSUBACK

  // The network thread and what it is asked under m_loopLock.
  std::thread m_loop;
  int m_wake[2] = {-1, -1};  // a pipe: any byte ends the thread's poll
  std::mutex m_loopLock;
  std::condition_variable m_loopChanged;
  bool m_stopLoop = false;
  std::chrono::steady_clock::time_point m_stopDeadline;
  bool m_loopEnded = false;
  bool m_disconnectAsked = false;
  int m_disconnectResult = MOSQ_ERR_SUCCESS;
  bool m_disconnecting = false;  // DISCONNECT asked for: nothing more is read
  unsigned m_reconnectDelay = 1, m_reconnectDelayMax = 1;
  bool m_exponentialBackoff = false;
  // Touched on the network thread only.
  unsigned m_reconnects = 0;
  bool m_reconnecting = false;  // an attempt of the thread's own, not yet answered by CONNACK
  bool m_disconnectSeen = false;  // the disconnect callback ran since the last read or write
};

}  // namespace mosqpp
