#include "tools/nwbridge/link_session.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "world/station.h"
#include "world/station_release.h"

namespace bridge {

namespace {

constexpr auto kDrainQuiet = std::chrono::milliseconds(100);

// A frame too broken to say which call it was gets a failure answer under
// this sequence, which the resident does not use.
constexpr uint8_t kUnknownCall = 0xFF;

void report(const ServeOptions& o, const std::string& what) {
    std::fprintf(o.log, "nwbridge: %s\n", what.c_str());
    std::fflush(o.log);
}

uint8_t presents(nwworld::RequesterKind kind) {
    switch (kind) {
        case nwworld::RequesterKind::Shell: return kPresentsShell;
        case nwworld::RequesterKind::Vlm: return kPresentsVlm;
        case nwworld::RequesterKind::Both:
        case nwworld::RequesterKind::BothNoProbe: return kPresentsShell | kPresentsVlm;
        case nwworld::RequesterKind::None: return 0;
    }
    return 0;
}

// "10 s", "1.5 s": a time limit as the options give it.
std::string seconds_text(std::chrono::milliseconds t) {
    std::string text = std::to_string(t.count() / 1000);
    if (const auto part = t.count() % 1000; part != 0) {
        std::string decimals = std::to_string(1000 + part).substr(1);
        while (decimals.back() == '0') decimals.pop_back();
        text += "." + decimals;
    }
    return text + " s";
}

}  // namespace

LinkSession::LinkSession(FrameLink& link, const ServeOptions& options)
    : options_(options),
      token_(token_key(options.token)),
      signed_link_(link, token_, true, options.log),
      link_(signed_link_) {
    signed_link_.on_heard = options.on_heard;
}

ServeResult LinkSession::serve(nwworld::World world) {
    if (!take_hello() || !build_station(std::move(world))) return result_;
    if (!welcome()) {
        report(options_, "the link was closed before the resident was welcomed");
        end_station();
        return result_;
    }
    result_.welcomed = true;
    serve_calls();
    end_station();
    result_.reads = memory_->reads();
    result_.dropped = signed_link_.dropped();
    return result_;
}

bool LinkSession::take_hello() {
    const FrameLink::Received first = link_.receive(options_.hello_timeout);
    if (first.status == FrameLink::Status::Ok && first.frame.type == FrameType::Hello)
        hello_ = parse_hello(first.frame.payload);
    if (!hello_) {
        report(options_,
               "the resident requester did not say hello: " +
                   (first.status == FrameLink::Status::Ok ? "unexpected frame" : first.detail));
        return false;
    }
    if (!begin_session(*hello_)) {
        report(options_, "no random numbers for the session's key");
        return false;
    }
    if (hello_->version != kProtocolVersion) {
        refuse("the resident speaks link version " + std::to_string(hello_->version) +
               ", this host " + std::to_string(kProtocolVersion));
        return false;
    }
    if (!signed_link_.hello_proven()) {
        result_.wrong_token = true;
        refuse("refused a resident without this bridge's token");
        return false;
    }
    result_.station = hello_->station != 0 ? hello_->station : options_.station;
    return true;
}

// Each hello begins a session: its key from the token, DOS's nonce and the
// host's, sent in the WELCOME. (One that did not prove the token gets its
// refusal signed with a key its sender cannot have.)
bool LinkSession::begin_session(const Hello& hello) {
    if (!random_nonce(host_nonce_)) return false;
    signed_link_.begin_session(session_key(token_, hello.nonce, host_nonce_));
    link_.forget_calls();
    return true;
}

void LinkSession::refuse(const std::string& why) {
    report(options_, why);
    link_.send(FrameType::Welcome, welcome_payload(true, 0, 0, host_nonce_));
    result_.dropped = signed_link_.dropped();
}

bool LinkSession::build_station(nwworld::World world) {
    keep_station_connections(world, result_.station);
    memory_.emplace(link_, hello_->area, hello_->area_length, options_.reply_timeout);
    // Each DOS machine is a station of its own on the servers, though one
    // process serves them all.
    station_options_ = options_.workstation;
    station_options_.station = nwworld::served_station(result_.station);
    try {
        station_ = std::make_unique<ws::Workstation>(std::move(world), *memory_, station_options_);
    } catch (const std::runtime_error& e) {
        refuse(memory_->failed() ? memory_->failure() : e.what());
        return false;
    }
    // A program ending in DOS closes what it left open; the link goes on.
    station_->on_exit = [](int) {};
    station_->on_kill = [kills_process = !options_.kill_ends_link] {
        if (kills_process) ::raise(SIGKILL);
    };
    return true;
}

// The WELCOME first, with the host's nonce that DOS needs to check any frame
// of the session, then the WRITEs of the requester area it counts.
bool LinkSession::welcome() {
    memory_->begin_call(0);  // a resident being installed counts no calls yet
    link_.hold();
    const bool written = memory_->write_back();
    const auto writes = link_.release_held();
    if (!written) return false;
    if (!link_.send(FrameType::Welcome,
                    welcome_payload(false, presents(station_->world().requester),
                                    static_cast<uint16_t>(writes.size()), host_nonce_)))
        return false;
    for (const auto& [type, payload] : writes)
        if (!link_.send(type, payload)) return false;
    return true;
}

// The machine is gone (its link ended, or the world switched it off): what
// it held on the servers goes now, as a host program's goes once it has
// ended, not when this process ends.
void LinkSession::end_station() {
    station_->finish();
    if (station_->world().dir.empty()) return;
    try {
        nwworld::release_station(station_->world().dir, station_options_.station);
    } catch (const std::exception& e) {
        report(options_, std::string("cannot release what the station held: ") + e.what());
    }
}

void LinkSession::serve_calls() {
    call_ended_ = std::chrono::steady_clock::now();
    while (take(link_.receive(watchdog_wait())) == Step::Next) {
    }
}

// When something good last came from DOS: a frame that passed the link's
// check (a KEEPALIVE among them), or the end of a call whose memory it
// answered. A frame that failed the check is not heard.
std::chrono::steady_clock::time_point LinkSession::heard() const {
    return std::max(call_ended_, signed_link_.last_heard());
}

std::chrono::milliseconds LinkSession::watchdog_wait() const {
    if (options_.watchdog.count() <= 0) return std::chrono::milliseconds{-1};
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(
                        heard() + options_.watchdog - std::chrono::steady_clock::now()));
}

LinkSession::Step LinkSession::take(const FrameLink::Received& in) {
    if (in.status == FrameLink::Status::Closed) {
        result_.ok = true;
        return Step::End;
    }
    if (in.status == FrameLink::Status::Timeout && options_.watchdog.count() > 0)
        return take_silence();
    if (in.status != FrameLink::Status::Ok) {
        report(options_, "bad frame from DOS: " + in.detail);
        link_.drain(kDrainQuiet);
        ++result_.failed;
        return answer_failed(kUnknownCall, {});
    }
    if (in.frame.type == FrameType::Hello) return take_second_hello(in.frame.payload);
    if (in.frame.type == FrameType::Abort) return take_abort(in.frame.payload);
    // On a packet network: the late answer to a READ that was sent again.
    if (in.frame.type == FrameType::Data && link_.lossy()) return Step::Next;
    return take_call(in.frame);
}

// Between calls there is nothing in progress to give up; but a resident
// being unloaded ends its link as a closed one does.
LinkSession::Step LinkSession::take_abort(std::span<const uint8_t> payload) {
    if (payload.empty() || payload[0] != static_cast<uint8_t>(AbortReason::Unloaded))
        return Step::Next;
    result_.ok = true;
    return Step::End;
}

LinkSession::Step LinkSession::take_silence() {
    // Keepalives are taken by the signed link: the wait may end with the
    // station heard since it began.
    if (std::chrono::steady_clock::now() < heard() + options_.watchdog) return Step::Next;
    // The machine is gone or hangs: its attachments and jobs go back now
    // rather than when nwbridge ends.
    result_.silenced = true;
    report(options_, "station " + std::to_string(result_.station) + " silent for " +
                         seconds_text(options_.watchdog) + ": switched off");
    return Step::End;
}

LinkSession::Step LinkSession::take_second_hello(std::span<const uint8_t> payload) {
    // One that does not prove the token changes nothing, the session least.
    if (!signed_link_.hello_proven()) {
        signed_link_.count_dropped();
        return Step::Next;
    }
    const std::optional<Hello> again = parse_hello(payload);
    if (again && !begin_session(*again)) return Step::End;
    if (!same_hello(again)) {
        report(options_, "refused a second hello that is not the first one's");
        ++result_.failed;
        const bool sent = link_.send(FrameType::Welcome, welcome_payload(true, 0, 0, host_nonce_));
        return sent ? Step::Next : Step::End;
    }
    memory_->resend_area();
    return welcome() ? Step::Next : Step::End;
}

bool LinkSession::same_hello(const std::optional<Hello>& again) const {
    return again && again->version == kProtocolVersion &&
           again->area.segment == hello_->area.segment &&
           again->area.offset == hello_->area.offset && again->area_length == hello_->area_length;
}

LinkSession::Step LinkSession::take_call(const Frame& frame) {
    std::optional<Call> call;
    if (frame.type == FrameType::Call) call = parse_call(frame.payload);
    if (!call) {
        report(options_, "bad frame from DOS: not a call where a call was due");
        ++result_.failed;
        return answer_failed(kUnknownCall, {});
    }
    // DOS sent the last call again: a frame of its answer was lost. A call
    // older than that is not run again, nor answered.
    const ReplayLink::CallAge age = link_.age(frame.payload);
    if (age == ReplayLink::CallAge::Repeated) {
        ++result_.replayed;
        return Step::Next;
    }
    if (age == ReplayLink::CallAge::Old) {
        signed_link_.count_dropped();
        return Step::Next;
    }
    if (const std::optional<Refusal> no =
            refusal(*call, handles_, presents(station_->world().requester)))
        return refuse_call(*call, *no);
    return run_call(*call);
}

LinkSession::Step LinkSession::refuse_call(const Call& call, const Refusal& no) {
    report(options_, "refused " + no.what);
    ++result_.refused;
    const bool sent = link_.send(
        FrameType::Answer,
        answer_payload(AnswerStatus::Done, call.sequence, refused_registers(call, no)));
    return sent ? Step::Next : Step::End;
}

LinkSession::Step LinkSession::run_call(const Call& call) {
    memory_->begin_call(call.sequence);
    for (const SentMemory& m : call.sent) memory_->preload(m.at, m.bytes);
    port::Registers r = call.regs;
    dispatch(call, r);
    if (station_->switched_off()) {  // as the plug pulled: no answer, nothing more served
        result_.switched_off = true;
        report(options_, "the world's kill fault switched station " +
                             std::to_string(result_.station) + " off");
        return Step::End;
    }
    if (station_->stopped()) {  // a failure below the machine's gate (reported): the session ends
        ++result_.failed;
        answer_failed(call.sequence, call.regs);
        return Step::End;
    }
    // Over a packet network the call's last changes ride in its ANSWER.
    if (!memory_->failed()) memory_->write_back(link_.answer_room());
    if (memory_->failed()) return answer_memory_failure(call);
    return answer_done(call, r);
}

void LinkSession::dispatch(const Call& call, port::Registers& r) {
    switch (call.kind) {
        case CallKind::Int21: station_->int21(r); break;
        case CallKind::Int2f: station_->int2f(r); break;
        case CallKind::FarCall:
            station_->far_call(station_->vlm_entry(), r, call.words[0], call.words[1],
                               call.words[2]);
            break;
    }
}

LinkSession::Step LinkSession::answer_memory_failure(const Call& call) {
    report(options_, memory_->failure());
    ++result_.failed;
    if (link_.closed()) {
        report(options_, "the link dropped during a call");
        return Step::End;
    }
    link_.drain(kDrainQuiet);
    return answer_failed(call.sequence, call.regs);
}

LinkSession::Step LinkSession::answer_done(const Call& call, const port::Registers& r) {
    note_served(call, r, handles_);
    ++result_.calls;
    call_ended_ = std::chrono::steady_clock::now();
    if (!link_.send(FrameType::Answer,
                    answer_payload(AnswerStatus::Done, call.sequence, r, memory_->writes(),
                                   memory_->answer_changes()))) {
        report(options_, "the link dropped during a call");
        return Step::End;
    }
    if (options_.on_call) options_.on_call(result_);
    return Step::Next;
}

LinkSession::Step LinkSession::answer_failed(uint8_t sequence, const port::Registers& r) {
    const bool sent = link_.send(FrameType::Answer, answer_payload(AnswerStatus::Failed, sequence, r));
    return sent ? Step::Next : Step::End;
}

}  // namespace bridge
