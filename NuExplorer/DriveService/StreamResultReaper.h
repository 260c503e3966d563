// Frees the heap result of a started streaming download once the transfer
// is over: the HTTP layer still writes into the result after the last piece
// has been reported, so it goes only after the completion event, detached
// from its session (held until then, so no other request can take it).
#pragma once

namespace OrbNetwork {
class CSession;
}
class CProgressSessionResult;

// Takes the result (and its progress context, when no terminal report freed
// it) and releases them once the result's completion event is set.
void ReleaseStreamResultWhenDone(OrbNetwork::CSession* session, CProgressSessionResult* result);

// Detaches the result from the session, clears the session's held mark and
// frees the result with its remaining progress context.
void ReleaseStreamResult(OrbNetwork::CSession* session, CProgressSessionResult* result);
