#include "tools/nwbridge/bridge_server.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>

#include "tools/nwbridge/call_replay.h"
#include "tools/nwbridge/signed_link.h"
#include "world/station.h"
#include "world/station_release.h"
#include "tools/nwbridge/link_calls.h"
#include "tools/nwbridge/link_memory.h"

namespace bridge {

namespace {

constexpr auto kDrainQuiet = std::chrono::milliseconds(100);

void report(const ServeOptions& o, const std::string& what) {
    std::fprintf(o.log, "nwbridge: %s\n", what.c_str());
    std::fflush(o.log);
}

bool answer_failed(FrameLink& link, uint8_t sequence, const port::Registers& r) {
    return link.send(FrameType::Answer, answer_payload(AnswerStatus::Failed, sequence, r));
}

// A frame too broken to say which call it was gets a failure answer under
// this sequence, which the resident does not use.
constexpr uint8_t kUnknownCall = 0xFF;

uint8_t presents(ws::RequesterKind kind) {
    switch (kind) {
        case ws::RequesterKind::Shell: return kPresentsShell;
        case ws::RequesterKind::Vlm: return kPresentsVlm;
        case ws::RequesterKind::Both:
        case ws::RequesterKind::BothNoProbe: return kPresentsShell | kPresentsVlm;
        case ws::RequesterKind::None: return 0;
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

void keep_station_connections(ws::World& world, unsigned number) {
    const std::size_t removed = std::erase_if(world.connections, [number](const ws::ConnectionConfig& c) {
        return c.station_number != 0 && c.station_number != number;
    });
    // The world's keeper saves the connections of the world it last read:
    // marked as not read, it reads the whole world before its first change,
    // so that the other stations' connections stay in world.json.
    if (removed != 0) world.loaded_as.reset();
}

ServeResult serve_link(FrameLink& plain_link, ws::World world, const ServeOptions& options) {
    ServeResult result;
    const SipKey token = token_key(options.token);
    SignedLink signed_link(plain_link, token, true, options.log);
    signed_link.on_heard = options.on_heard;
    ReplayLink link(signed_link);
    FrameLink::Received first = link.receive(options.hello_timeout);
    std::optional<Hello> hello;
    if (first.status == FrameLink::Status::Ok && first.frame.type == FrameType::Hello)
        hello = parse_hello(first.frame.payload);
    if (!hello) {
        report(options,
               "the resident requester did not say hello: " +
                   (first.status == FrameLink::Status::Ok ? "unexpected frame" : first.detail));
        return result;
    }
    // Each hello begins a session: its key from the token, DOS's nonce and
    // the host's, sent in the WELCOME. (One that did not prove the token
    // gets its refusal signed with a key its sender cannot have.)
    Nonce host_nonce{};
    auto begin_session = [&](const Hello& h) {
        if (!random_nonce(host_nonce)) return false;
        signed_link.begin_session(session_key(token, h.nonce, host_nonce));
        link.forget_calls();
        return true;
    };
    auto refuse = [&](const std::string& why) {
        report(options, why);
        link.send(FrameType::Welcome, welcome_payload(true, 0, 0, host_nonce));
        result.dropped = signed_link.dropped();
        return result;
    };
    if (!begin_session(*hello)) {
        report(options, "no random numbers for the session's key");
        return result;
    }
    if (hello->version != kProtocolVersion)
        return refuse("the resident speaks link version " + std::to_string(hello->version) +
                      ", this host " + std::to_string(kProtocolVersion));
    if (!signed_link.hello_proven()) {
        result.wrong_token = true;
        return refuse("refused a resident without this bridge's token");
    }

    result.station = hello->station != 0 ? hello->station : options.station;
    keep_station_connections(world, result.station);

    LinkMemory memory(link, hello->area, hello->area_length, options.reply_timeout);
    // Each DOS machine is a station of its own on the servers, though one
    // process serves them all.
    ws::WorkstationOptions station_options = options.workstation;
    station_options.station = ws::served_station(result.station);
    std::unique_ptr<ws::Workstation> built;
    try {
        built = std::make_unique<ws::Workstation>(std::move(world), memory, station_options);
    } catch (const std::runtime_error& e) {
        return refuse(memory.failed() ? memory.failure() : e.what());
    }
    ws::Workstation& station = *built;
    // A program ending in DOS closes what it left open; the link goes on.
    station.on_exit = [](int) {};
    station.on_kill = [kills_process = !options.kill_ends_link] {
        if (kills_process) ::raise(SIGKILL);
    };
    // The WELCOME first, with the host's nonce that DOS needs to check any
    // frame of the session, then the WRITEs of the requester area it counts.
    auto welcome = [&] {
        memory.begin_call(0);  // a resident being installed counts no calls yet
        link.hold();
        const bool written = memory.write_back();
        const auto writes = link.release_held();
        if (!written) return false;
        if (!link.send(FrameType::Welcome,
                       welcome_payload(false, presents(station.world().requester),
                                       static_cast<uint16_t>(writes.size()), host_nonce)))
            return false;
        for (const auto& [type, payload] : writes)
            if (!link.send(type, payload)) return false;
        return true;
    };
    // The machine is gone (its link ended, or the world switched it off):
    // what it held on the servers goes now, as a host program's goes once
    // it has ended, not when this process ends.
    auto station_ends = [&] {
        station.finish();
        if (station.world().dir.empty()) return;
        try {
            ws::release_station(station.world().dir, station_options.station);
        } catch (const std::exception& e) {
            report(options, std::string("cannot release what the station held: ") + e.what());
        }
    };
    if (!welcome()) {
        report(options, "the link was closed before the resident was welcomed");
        station_ends();
        return result;
    }

    result.welcomed = true;
    ServedHandles handles;
    // When something good last came from DOS: a frame that passed the
    // link's check (a KEEPALIVE among them), or the end of a call whose
    // memory it answered. A frame that failed the check is not heard.
    auto call_ended = std::chrono::steady_clock::now();
    const auto heard = [&] { return std::max(call_ended, signed_link.last_heard()); };
    for (;;) {
        std::chrono::milliseconds wait{-1};
        if (options.watchdog.count() > 0)
            wait = std::max(std::chrono::milliseconds(0),
                            std::chrono::ceil<std::chrono::milliseconds>(
                                heard() + options.watchdog - std::chrono::steady_clock::now()));
        FrameLink::Received in = link.receive(wait);
        if (in.status == FrameLink::Status::Closed) {
            result.ok = true;
            break;
        }
        if (in.status == FrameLink::Status::Timeout && options.watchdog.count() > 0) {
            // Keepalives are taken by the signed link: the wait may end
            // with the station heard since it began.
            if (std::chrono::steady_clock::now() < heard() + options.watchdog) continue;
            // The machine is gone or hangs: its attachments and jobs go
            // back now rather than when nwbridge ends.
            result.silenced = true;
            report(options, "station " + std::to_string(result.station) + " silent for " +
                                seconds_text(options.watchdog) + ": switched off");
            break;
        }
        if (in.status != FrameLink::Status::Ok) {
            report(options, "bad frame from DOS: " + in.detail);
            link.drain(kDrainQuiet);
            ++result.failed;
            if (!answer_failed(link, kUnknownCall, {})) break;
            continue;
        }
        if (in.frame.type == FrameType::Hello) {
            // One that does not prove the token changes nothing, the session least.
            if (!signed_link.hello_proven()) {
                signed_link.count_dropped();
                continue;
            }
            const std::optional<Hello> again = parse_hello(in.frame.payload);
            if (again && !begin_session(*again)) break;
            if (!again || again->version != kProtocolVersion ||
                again->area.segment != hello->area.segment ||
                again->area.offset != hello->area.offset ||
                again->area_length != hello->area_length) {
                report(options, "refused a second hello that is not the first one's");
                ++result.failed;
                if (!link.send(FrameType::Welcome, welcome_payload(true, 0, 0, host_nonce))) break;
                continue;
            }
            memory.resend_area();
            if (!welcome()) break;
            continue;
        }
        if (in.frame.type == FrameType::Abort) {
            // The resident was unloaded: its link ends as a closed one does.
            if (!in.frame.payload.empty() &&
                in.frame.payload[0] == static_cast<uint8_t>(AbortReason::Unloaded)) {
                result.ok = true;
                break;
            }
            continue;  // nothing in progress to give up
        }
        // On a packet network: the late answer to a READ that was sent again.
        if (in.frame.type == FrameType::Data && link.lossy()) continue;
        std::optional<Call> call;
        if (in.frame.type == FrameType::Call) call = parse_call(in.frame.payload);
        if (!call) {
            report(options, "bad frame from DOS: not a call where a call was due");
            ++result.failed;
            if (!answer_failed(link, kUnknownCall, {})) break;
            continue;
        }
        // DOS sent the last call again: a frame of its answer was lost. A
        // call older than that is not run again, nor answered.
        const ReplayLink::CallAge age = link.age(in.frame.payload);
        if (age == ReplayLink::CallAge::Repeated) {
            ++result.replayed;
            continue;
        }
        if (age == ReplayLink::CallAge::Old) {
            signed_link.count_dropped();
            continue;
        }

        if (const std::optional<Refusal> no =
                refusal(*call, handles, presents(station.world().requester))) {
            report(options, "refused " + no->what);
            ++result.refused;
            if (!link.send(FrameType::Answer,
                           answer_payload(AnswerStatus::Done, call->sequence,
                                          refused_registers(*call, *no))))
                break;
            continue;
        }

        memory.begin_call(call->sequence);
        for (const SentMemory& m : call->sent) memory.preload(m.at, m.bytes);
        port::Registers r = call->regs;
        switch (call->kind) {
            case CallKind::Int21: station.int21(r); break;
            case CallKind::Int2f: station.int2f(r); break;
            case CallKind::FarCall:
                station.far_call(station.vlm_entry(), r, call->words[0], call->words[1],
                                 call->words[2]);
                break;
        }
        if (station.switched_off()) {  // as the plug pulled: no answer, nothing more served
            result.switched_off = true;
            report(options, "the world's kill fault switched station " +
                                std::to_string(result.station) + " off");
            break;
        }
        if (station.stopped()) {  // a failure below the machine's gate (reported): the session ends
            ++result.failed;
            answer_failed(link, call->sequence, call->regs);
            break;
        }
        if (!memory.failed()) memory.write_back();
        if (memory.failed()) {
            report(options, memory.failure());
            ++result.failed;
            if (link.closed()) {
                report(options, "the link dropped during a call");
                break;
            }
            link.drain(kDrainQuiet);
            if (!answer_failed(link, call->sequence, call->regs)) break;
            continue;
        }
        note_served(*call, r, handles);
        ++result.calls;
        call_ended = std::chrono::steady_clock::now();
        if (!link.send(FrameType::Answer,
                       answer_payload(AnswerStatus::Done, call->sequence, r, memory.writes()))) {
            report(options, "the link dropped during a call");
            break;
        }
        if (options.on_call) options.on_call(result);
    }
    station_ends();
    result.reads = memory.reads();
    result.dropped = signed_link.dropped();
    return result;
}

}  // namespace bridge
