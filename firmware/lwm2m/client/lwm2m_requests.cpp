#include "lwm2m/client/registration.h"
#include "lwm2m/client/requests.h"

namespace lwm2m {
namespace {

bool is_asked_bootstrap_server(const Lwm2mCoreContext& core, const Address& sender) {
  return core.bootstrap.asked && core.bootstrap.asked->same_endpoint(sender);
}

// Nothing for a sender that is not to be answered at all.
std::optional<Requester> identify(Lwm2mCoreContext& core, const Address& peer) {
  const auto known = find_known_peer(core, peer);
  if (!known || (known->secure && !peer.secure)) {
    CORE_WARNING("No security object matches address: %s\n", address_uri(peer).c_str());
    return std::nullopt;
  }
  if (is_asked_bootstrap_server(core, peer))
    return Requester{Origin::kBootstrap, kBootstrapServerId};

  const Lwm2mSecurityEntry& account = *find_security_of_peer(core, peer);
  const Lwm2mServerEntry* server = find_server(core, account.short_server_id);
  if (account.is_bootstrap_server && !(server && server->is_registered())) {
    return Requester{Origin::kBootstrap, account.short_server_id};
  }
  if (server && server->state == RegistrationState::NotRegistered) return std::nullopt;
  return Requester{Origin::kServer, account.short_server_id};
}

bool is_bootstrap_endpoint(const Request& request) {
  return request.path == "/bs" ||
         (request.type != RequestType::kGet && request.path.starts_with("/bs/"));
}

// A Read must name something that exists. Other requests need only a known object, since they may
// create what they name or have their own answer for its absence.
std::optional<Path> find_endpoint(const Lwm2mCoreContext& core, const Request& request) {
  const bool is_read = request.type == RequestType::kGet;
  const auto path =
      parse_path(is_read ? request.path.substr(0, request.path.find('-')) : request.path);
  if (!path) return std::nullopt;
  const bool found = path->level() == Level::kRoot
                         ? request.type == RequestType::kDelete
                         : core.object_tree.contains(is_read ? *path : Path{path->object});
  return found ? path : std::nullopt;
}

Code handle_bootstrap_endpoint(Lwm2mCoreContext& core, const Request& request, Origin origin) {
  if (request.type != RequestType::kPost && request.type != RequestType::kPut) {
    return Code::kMethodNotAllowed;
  }
  return origin == Origin::kBootstrap ? handle_bootstrap_finish(core) : Code::kUnauthorized;
}

// One request for a path in the objects.
class Exchange {
 public:
  Exchange(Lwm2mCoreContext& core, const Request& request, Requester requester, Path path)
      : core_(core), request_(request), requester_(requester), path_(path) {}

  Response answer() {
    switch (request_.type) {
      case RequestType::kGet:
        return read();
      case RequestType::kPut:
        return {put()};
      case RequestType::kPost:
        return post();
      case RequestType::kDelete:
        return {remove()};
      case RequestType::kObserve:
        if (!may(kRead)) return {Code::kUnauthorized};
        return start_observation(core_, request_, path_);
      case RequestType::kCancelObserve:
        cancel_observation(core_, request_.peer, path_);
        return read();
    }
    return {CORE_REFUSAL(kInternalError, "Internal Error\n")};
  }

 private:
  bool may(Operations operation) const {
    return requester_.origin == Origin::kBootstrap ||
           is_allowed(core_, requester_.short_server_id, operation, path_);
  }

  Response read() {
    if (request_.content_type == ContentType::kLinkFormat) {
      return {CORE_REFUSAL(kBadRequest, "Discover not supported\n")};
    }
    if (!may(kRead)) return {Code::kUnauthorized};
    CORE_DEBUG("Read\n");
    return read_response(core_, path_, request_.content_type, accept_of(request_));
  }

  // The maker's bootstrap server has its special powers only while a bootstrap lasts.
  bool is_bootstrap_write() const {
    return requester_.origin == Origin::kBootstrap &&
           (core_.files.bootstrapping || core_.bootstrap.is_under_way() ||
            core_.settings.profile != Profile::kVarlo);
  }

  Code put() {
    if (request_.payload.empty() && !request_.query.empty()) {
      if (!may(kRead)) return Code::kUnauthorized;
      return write_attributes(core_, request_, requester_.short_server_id, path_);
    }
    if (is_bootstrap_write()) {
      CORE_DEBUG("BOOTSTRAP WRITE: %.*s\n", TEXT(request_.path));
      note_bootstrap_write(core_);
      return bootstrap_values(core_, request_, path_);
    }
    CORE_DEBUG("WRITE (replace): %.*s\n", TEXT(request_.path));
    return may(kWrite) ? replace_values(core_, request_, path_) : Code::kUnauthorized;
  }

  Response post() {
    if (const auto* resource = core_.registry.resource(path_);
        resource && resource->allows(kExecute)) {
      return {execute()};
    }
    if (path_.level() == Level::kObject) {
      if (!may(kCreateRight)) return {Code::kUnauthorized};
      return create_from_values(core_, request_, path_, requester_);
    }
    CORE_DEBUG("WRITE (partial update): %.*s\n", TEXT(request_.path));
    if (!may(kWrite)) return {Code::kUnauthorized};
    return {update_values(core_, request_, path_, requester_.origin)};
  }

  Code execute() {
    if (!may(kExecute)) return Code::kUnauthorized;
    CORE_DEBUG("EXECUTE: %.*s\n", TEXT(request_.path));
    return succeeded(execute_resource(core_, path_, request_.payload)) ? Code::kChanged
                                                                       : Code::kMethodNotAllowed;
  }

  Code remove() {
    CORE_DEBUG("Issued DELETE of %.*s", TEXT(request_.path));
    if (!may(kDeleteRight)) return Code::kUnauthorized;
    const bool within_instance = path_.level() == Level::kResource;
    if (within_instance && requester_.origin == Origin::kServer) return Code::kMethodNotAllowed;
    const Code code = delete_path(core_, requester_.origin, path_);
    if (succeeded(code) && !within_instance) {
      revoke_rights(core_, path_);
      schedule_link_updates(core_);
    }
    return code;
  }

  Lwm2mCoreContext& core_;
  const Request& request_;
  Requester requester_;
  Path path_;
};

}  // namespace

std::optional<KnownPeer> find_known_peer(Lwm2mCoreContext& core, const Address& sender) {
  if (const Lwm2mSecurityEntry* account = find_security_of_peer(core, sender)) {
    return KnownPeer{account->address->secure, Lwm2m_GetAllPSKInfo(*account)};
  }
  if (is_asked_bootstrap_server(core, sender)) return KnownPeer{core.bootstrap.asked->secure};
  return std::nullopt;
}

Response handle_server_request(Lwm2mCoreContext& core, const Request& request) {
  const auto requester = identify(core, request.peer);
  if (!requester) return {Code::kNoResponse};

  const auto path = find_endpoint(core, request);
  if (!path && !is_bootstrap_endpoint(request)) {
    CORE_INFO("Endpoint search fails.");
    return {Code::kNotFound};
  }
  core.agent.indicate({Primitive::kResetToutInd});
  if (!path) return {handle_bootstrap_endpoint(core, request, requester->origin)};
  return Exchange(core, request, *requester, *path).answer();
}

}  // namespace lwm2m
