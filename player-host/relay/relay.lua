-- The relay: fetches a stream on the player page's behalf so that the page reads it from its own
-- origin. Addresses take the form /relay/[hop-N/]<http|https>/<host[:port]>/<path?query>, so that
-- relative addresses in a relayed playlist stay inside the relay by themselves.
-- The relay connects only to the address it checked: names are resolved here and nginx is given
-- the address, never the name, so a name cannot lead it anywhere the rules refuse.
-- This file holds the routes and the verdicts of each phase; beside it: settings.lua (what the
-- operator set), addresses.lua (address ranges), names.lua (name lookups), rewrite.lua (relay
-- addresses and playlists), kept.lua (kept copies and budgets), live.lua (live byte streams) and
-- verdicts.lua (the relay's own answers).
local addresses = require "addresses"
local kept = require "kept"
local live = require "live"
local names = require "names"
local rewrite = require "rewrite"
local settings = require "settings"
local verdicts = require "verdicts"

local _M = {}

local MAX_REDIRECTS = 5
-- The agent the relay asks with for every viewer whose channel names none: whoever asks first
-- cannot decide what all of them get.
local SHARED_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; Trident/7.0; rv:11.0) like Gecko"
local MAX_PLAYLIST_BYTES = 4 * 1024 * 1024
-- A request line longer than this is refused (a nested or padded address, never a stream's).
local MAX_REQUEST_URI_BYTES = 4096
-- The headers of a stream server's answer that reach the viewer; everything else (X-Accel-*,
-- Content-Disposition, WWW-Authenticate, Set-Cookie, CORS grants, caching orders, X-Velmo-*) stays.
local KEPT_HEADERS = { ["content-type"] = true, ["content-length"] = true, ["content-range"] = true,
                       ["accept-ranges"] = true, ["date"] = true, ["last-modified"] = true, ["etag"] = true,
                       ["location"] = true }
-- A parent host is part of the tier: its verdicts and its caching orders are the relay's own.
-- An edge asks its parents for compressed playlists (Content-Encoding and Vary are the parent's
-- own: stream servers' are not passed on), keeps them so, and nginx's gunzip filter opens them for
-- the few viewers that take no gzip.
local KEPT_FROM_PARENTS = { ["x-velmo-relay"] = true, ["x-velmo-stream"] = true, ["cache-control"] = true, ["age"] = true,
                            ["content-encoding"] = true, ["vary"] = true }

-- This machine itself is never limited: the crowd benchmark and a parent's edges on one machine
-- come from it.
local THIS_MACHINE = { addresses.parse_range("127.0.0.1"), addresses.parse_range("::1") }

-- The key this request is limited by (set before the limits are judged): its viewer's address,
-- or "" for the clients that are not limited.
function _M.init()
    settings.load()
end

function _M.viewer()
    local text = ngx.var.remote_addr or ""
    local bytes = addresses.parse(text)
    if not bytes then return "" end
    for _, range in ipairs(THIS_MACHINE) do
        if addresses.in_range(bytes, range) then return "" end
    end
    for _, range in ipairs(settings.unlimited) do
        if addresses.in_range(bytes, range) then return "" end
    end
    return addresses.viewer_key(ngx.var.binary_remote_addr)
end

-- Why the rules refuse this address and port, or nil when the relay may connect.
local function refusal(bytes, port)
    for _, range in ipairs(settings.deny) do
        if addresses.in_range_any_form(bytes, range) then return "an address the operator refuses" end
    end
    if addresses.allowed_by(settings.allow, bytes, port) then return nil end
    local kind = addresses.not_public(bytes)
    if kind then return "a " .. kind .. " address" end
    for _, own in ipairs(settings.own) do
        if addresses.in_range_any_form(bytes, own) then return "the player host's own address" end
    end
    return nil
end

-- A channel's request options in a relay address ("opt-Referer=…&User-Agent=…&Origin=…", values
-- percent-encoded, as the page writes them): the headers by name, or nil and why. Only these three
-- names; a value must be at most 1 KB with no control character, as the program reads a list's.
-- Nothing of a value goes into a verdict or the log.
local OPTION_HEADERS = { referer = "Referer", ["user-agent"] = "User-Agent", origin = "Origin" }
local MAX_OPTION_VALUE_BYTES = 1024
local function read_options(text)
    -- What percent-encoding leaves as it is (encodeURIComponent's "!'()*" too), "%", "&" and "=".
    if text == "" or #text > 4 * MAX_OPTION_VALUE_BYTES or text:find("[^%w%-%._~!'()*%%&=]") then
        return nil, "malformed request options"
    end
    local headers = {}
    for pair in text:gmatch("[^&]+") do
        local name, value = pair:match("^([^=]+)=(.+)$")
        name = name and OPTION_HEADERS[name:lower()]
        value = value and ngx.unescape_uri(value)
        if not name or headers[name] or #value > MAX_OPTION_VALUE_BYTES or value:find("[%z\1-\31\127]") then
            return nil, "malformed request options"
        end
        headers[name] = value
    end
    return headers
end

-- The target of a relay address: scheme, host, port, authority (as the Host header) and the
-- path with its query, exactly as the request sent them; the channel's request options (as
-- written, and as headers).
local function parse_target(request_uri)
    local after = request_uri:match("^/relay/(.*)$")
    if not after then return nil, "not a relay address" end
    local hops = after:match("^hop%-(%d+)/")
    if hops then after = after:sub(#hops + 6) else hops = "0" end
    local options = after:match("^opt%-([^/?#]*)/")
    local headers
    if options then
        after = after:sub(#options + 6)
        local why
        headers, why = read_options(options)
        if not headers then return nil, why end
    end
    -- A piece of a live byte stream: the stream's own relay address is the address without it.
    local live = after:match("^live%-(edge)/") or after:match("^live%-(%d+)/")
    local live_address
    if live then
        after = after:sub(#live + 7)
        live_address = request_uri:gsub("/live%-[%w]+/", "/", 1)
    end
    local scheme, authority, rest = after:match("^(%a+)/([^/?#]+)(.*)$")
    if not scheme then return nil, "not a relay address" end
    scheme = scheme:lower()
    if scheme ~= "http" and scheme ~= "https" then return nil, "only http and https are relayed" end
    if authority:find("@", 1, true) then return nil, "addresses with user names are not relayed" end
    local host, port = authority:match("^(%[[%x:.]+%]):?(%d*)$")
    if not host then host, port = authority:match("^([%w.%-]+):?(%d*)$") end
    if not host then return nil, "not a host name or address" end
    port = port ~= "" and tonumber(port) or (scheme == "https" and 443 or 80)
    if port < 1 or port > 65535 then return nil, "not a port" end
    if rest:sub(1, 1) ~= "/" then rest = "/" .. rest end
    return { scheme = scheme, host = host:lower(), port = port, authority = authority,
             path = rest, hops = tonumber(hops), options = options or "", headers = headers or {},
             live = live, live_address = live_address }
end

-- Checks the request, resolves and checks the target, and tells nginx where to go: the parents
-- (an edge's first choice; they check the target again by their own rules) or the stream's server.
local function check_and_route(via_parents)
    if not settings.on then
        return verdicts.finish(403, "off", "relay: turned off on this player host")
    end
    local method = ngx.req.get_method()
    if method ~= "GET" and method ~= "HEAD" then
        ngx.header["Allow"] = "GET, HEAD"
        return verdicts.finish(405, "refused", "relay: only GET and HEAD")
    end
    -- Nothing of the viewer goes upstream but the address and Range: a body is refused, not dropped.
    local length = ngx.var.http_content_length
    if (length and length ~= "0") or ngx.var.http_transfer_encoding then
        return verdicts.finish(400, "refused", "relay: a request with a body is not relayed")
    end
    if #ngx.var.request_uri > MAX_REQUEST_URI_BYTES then
        return verdicts.finish(414, "refused", "relay: the address is longer than " .. MAX_REQUEST_URI_BYTES .. " bytes")
    end
    -- Passed on as it came: it must hold nothing but what a browser sends unencoded, never what
    -- a server could read as the end of the request line, whatever the parser in front let through.
    if ngx.var.request_uri:find("[%z\1-\32\127-\255]") then
        return verdicts.finish(400, "refused", "relay: the address holds white space, control characters or unencoded bytes")
    end
    -- Every fetch a relay makes carries the mark: a relay (this one, or another host) reached
    -- through a stream's address is a loop.
    if (ngx.var.http_x_velmo_hop or "") ~= "" then
        return verdicts.finish(403, "refused", "relay: a request a relay made is not relayed again")
    end
    local target, why = parse_target(ngx.var.request_uri)
    if not target then return verdicts.finish(400, "refused", "relay: " .. why) end
    if ngx.unescape_uri(target.path):lower():match("^/+relay/") then
        return verdicts.finish(403, "refused", "relay: a relay address is not relayed again")
    end
    if settings.deny_names[target.host:gsub("%.$", "")] then
        return verdicts.finish(403, "refused", "relay: refused, a name the operator refuses")
    end
    if target.hops > MAX_REDIRECTS then
        return verdicts.finish(502, "unreachable", "relay: more than " .. MAX_REDIRECTS .. " redirects")
    end
    local bytes, err = names.resolve(target.host)
    if not bytes then
        return verdicts.finish(502, "unreachable", "relay: cannot resolve " .. target.host .. ": " .. tostring(err))
    end
    local refused = refusal(bytes, target.port)
    if refused then
        ngx.log(ngx.NOTICE, "relay refused ", target.host, ":", target.port, " (", refused, ")")
        return verdicts.finish(403, "refused", "relay: refused, " .. refused)
    end
    ngx.ctx.target = target
    ngx.var.relay_scheme = target.scheme
    ngx.var.relay_connect = addresses.for_connect(bytes) .. ":" .. target.port
    ngx.var.relay_authority = target.authority
    ngx.var.relay_server_name = target.host:match("^%[") and "" or target.host
    ngx.var.relay_path = target.path
    ngx.var.relay_hops = target.hops
    ngx.var.relay_options = target.options
    -- Towards the stream's server the channel's headers, else the one agent every viewer shares;
    -- towards a parent none: the options travel in the address.
    ngx.var.relay_referer = via_parents and "" or (target.headers.Referer or "")
    ngx.var.relay_origin = via_parents and "" or (target.headers.Origin or "")
    ngx.var.relay_user_agent = not via_parents and target.headers["User-Agent"] or SHARED_USER_AGENT
    ngx.var.relay_not_segment = ""
    ngx.var.relay_hop = via_parents and "" or "1"
    ngx.var.relay_accept_encoding = via_parents and "gzip" or ""
    ngx.var.relay_source = via_parents and "parents" or "direct"
    -- Towards a parent the edge names itself: the stream's name is in the address already.
    ngx.var.relay_host_header = via_parents and (ngx.var.server_addr:find(":", 1, true) and
        "[" .. ngx.var.server_addr .. "]" or ngx.var.server_addr) or target.authority
    ngx.ctx.via_parents = via_parents
    -- A piece of a live byte stream, its address checked like any other: answered here, from the
    -- one fetch of the stream this host makes (the options in the address are decoded by the
    -- time a location is chosen, so no location can tell piece addresses apart).
    if target.live then return live.answer(target) end
    if via_parents then
        ngx.var.relay_upstream = "http://relay_parents"
        ngx.var.relay_upstream_path = ngx.var.request_uri
    elseif not target.live then
        ngx.var.relay_upstream = target.scheme .. "://" .. ngx.var.relay_connect
        ngx.var.relay_upstream_path = target.path
        return kept.answer_from_kept_copy(target)
    end
end

-- Access phase of /relay/.
function _M.access()
    return check_and_route(settings.parents)
end

-- Access phase where the first try failed to connect: an edge whose parents all failed relays
-- directly; a host without parents could not reach the stream's server.
function _M.access_fallback()
    if not settings.parents then
        return verdicts.finish(502, "unreachable", "relay: could not reach the stream's server")
    end
    return check_and_route(false)
end

-- Log phase: whatever became of the request, what it held of the budgets is given back.
function _M.log()
    kept.stop_gathering()
    kept.release_fetch_lock()
    local in_flight = ngx.ctx.in_flight
    if in_flight then
        local counts = ngx.shared.relay_in_flight
        counts:incr("all", -in_flight.bytes, 0)
        if in_flight.viewer ~= "" then
            if (counts:incr(in_flight.viewer, -in_flight.bytes, 0) or 1) <= 0 then counts:delete(in_flight.viewer) end
        end
        ngx.ctx.in_flight = nil
    end
end

-- The longest header value passed on: a redirect's relay address is no longer than the relay
-- takes as a request (MAX_REQUEST_URI_BYTES); every other header a stream needs is short. An edge
-- reads a parent's answer with room for all of them (proxy_buffer_size), so no stream server can
-- make a parent's answer one an edge refuses, which nginx would count as the parent's failure.
local MAX_HEADER_BYTES = 1024

-- Header phase: redirects lead back into the relay; playlists are rewritten, so lose their length.
function _M.header_filter()
    local target = ngx.ctx.target
    if not target or ngx.ctx.own_answer then return end
    -- A parent's answer is a relay's answer already: its redirects and playlists name relay
    -- addresses, the same on every host of the tier.
    local via_parents = ngx.ctx.via_parents
    local upstream_length = tonumber(ngx.var.upstream_http_content_length or "")
    ngx.var.relay_uncacheable = "1"
    for name, value in pairs(ngx.resp.get_headers(0, true)) do
        local lower = name:lower()
        if not KEPT_HEADERS[lower] and not (via_parents and KEPT_FROM_PARENTS[lower]) then
            ngx.header[name] = nil
        elseif lower ~= "location" and #(type(value) == "table" and table.concat(value) or value) > MAX_HEADER_BYTES then
            ngx.header[name] = nil
        end
    end
    -- A server that asks for credentials would have the browser ask for them under the host's name.
    if (ngx.status == 401 or ngx.status == 407) and not via_parents then
        return verdicts.refuse_answer(502, "relay: the stream's server asks for credentials\n", "unreachable")
    end
    local location = ngx.header["Location"]
    if location and ngx.status >= 300 and ngx.status < 400 and not via_parents then
        location = rewrite.relay_address(rewrite.absolute(location, rewrite.address_base(target)), target.hops + 1, target.options)
        if not location or #location > MAX_REQUEST_URI_BYTES then
            return verdicts.refuse_answer(502, "relay: refused, a redirect to an address longer than " .. MAX_REQUEST_URI_BYTES ..
                                 " bytes or not http(s)\n", "unreachable")
        end
        ngx.header["Location"] = location
    end
    local content_type = (ngx.header["Content-Type"] or ""):match("^%s*([^;%s]+)") or ""
    -- Nothing relayed may run as script or show as a page on the host's origin: playlists go out
    -- as playlists, everything else (segments, keys, and whatever a server sends) as bytes.
    -- Only a successful answer is a playlist: an error page at a playlist's address is passed on.
    local ok = ngx.status >= 200 and ngx.status < 300
    if ok and rewrite.is_playlist(content_type, target.path, "") then
        if not kept.keep_fresh(target, via_parents) then return end
        ngx.header["Content-Type"] = "application/vnd.apple.mpegurl"
        -- The viewer's engine must ask again: a live playlist changes every few seconds.
        ngx.header["Cache-Control"] = "no-cache"
        -- Read by proxy_no_cache after this filter: a playlist at a segment's address is not
        -- kept for a segment's life.
        ngx.var.relay_not_segment = "1"
        local length = tonumber(ngx.header["Content-Length"] or "")
        if length and length > MAX_PLAYLIST_BYTES then
            return verdicts.refuse_answer(502, "relay: refused, the playlist is longer than " .. MAX_PLAYLIST_BYTES .. " bytes\n")
        end
        if not via_parents then
            if not kept.start_gathering() then return end
            ngx.header["Content-Length"] = nil
            ngx.ctx.gzip = kept.accepts_gzip()
            if ngx.ctx.gzip then ngx.header["Content-Encoding"] = "gzip" end
            -- Fetched now: the relay keeps the copy itself (see answer_from_kept_copy).
            if ngx.ctx.fetched_at then ngx.ctx.keep_copy_at = ngx.ctx.fetched_at end
        end
        kept.decide_keeping(upstream_length, via_parents)
    else
        kept.decide_keeping(upstream_length, false)
        -- An endless answer of video or bytes may be a live byte stream (MPEG-TS, FLV): the page
        -- is told, and asks for the stream's first piece, which names the kind by its first bytes.
        local lower = content_type:lower()
        if ok and not upstream_length and not ngx.header["X-Velmo-Stream"] and
           (lower == "" or lower == "application/octet-stream" or lower:match("^video/")) then
            ngx.header["X-Velmo-Stream"] = lower == "video/mp2t" and "ts" or lower == "video/x-flv" and "flv" or "endless"
        end
        ngx.header["Content-Type"] = "application/octet-stream"
        -- Text that names no type of its own may be a playlist: its first bytes tell.
        if ok and not via_parents and (content_type == "" or content_type:lower() == "text/plain") then
            ngx.ctx.maybe_playlist = true
            ngx.header["Cache-Control"] = "no-cache"
            ngx.header["Content-Length"] = nil
            ngx.var.relay_not_segment = "1"
        end
    end
end

-- A verdict in place of a playlist, compressed where the answer said so.
local function verdict_out(text)
    return ngx.ctx.gzip and kept.gzip(text) or text
end

-- Body phase: segments pass through as they come; a playlist is gathered and its absolute
-- addresses are made relay addresses, so that everything it names is fetched through the relay.
function _M.body_filter()
    local replacement = ngx.ctx.replacement
    if replacement then
        ngx.arg[1] = replacement
        ngx.ctx.replacement = ""
        return
    end
    if ngx.ctx.maybe_playlist and ngx.arg[1] ~= "" then
        ngx.ctx.maybe_playlist = nil
        if rewrite.starts_as_playlist(ngx.arg[1]) then
            ngx.ctx.playlist = {}
            ngx.ctx.playlist_bytes = 0
        end
    end
    if ngx.arg[2] and ngx.ctx.fetched_at then kept.record_fetch(ngx.ctx.target) end
    -- After the verdict the rest passes as it comes, as a segment would: the fetch goes no faster
    -- than the viewer reads (swallowed, it would go on at the server's pace for as long as the
    -- viewer kept its connection), and ends with the viewer; nothing after a verdict is a playlist.
    if ngx.ctx.dropping then return end
    local parts = ngx.ctx.playlist
    if not parts then return end
    local chunk, eof = ngx.arg[1], ngx.arg[2]
    if chunk ~= "" then
        parts[#parts + 1] = chunk
        ngx.ctx.playlist_bytes = ngx.ctx.playlist_bytes + #chunk
    end
    local over_budget = chunk ~= "" and kept.gather(#chunk)
    if ngx.ctx.playlist_bytes > MAX_PLAYLIST_BYTES or over_budget then
        -- Not a playlist a player could use, or more than the worker may hold: the verdict (the
        -- answer is not kept: it has no length).
        local too_long = ngx.ctx.playlist_bytes > MAX_PLAYLIST_BYTES
        kept.stop_gathering()
        ngx.ctx.dropping = true
        ngx.arg[1] = verdict_out(too_long and "relay: refused, the playlist is longer than " .. MAX_PLAYLIST_BYTES ..
                                  " bytes\n" or "relay: busy, too many playlists being read at once; ask again\n")
        return
    end
    if eof then
        local target = ngx.ctx.target
        local text = table.concat(parts)
        kept.stop_gathering()
        local answer = kept.answer_key(text, target)
        ngx.arg[1] = kept.playlist_answer(answer, text, target)
        kept.note_copy(target, answer)
    else
        ngx.arg[1] = ""
    end
end


-- For the tests: the rewrite of a playlist at an absolute address.
_M.rewrite_playlist_at = rewrite.rewrite_playlist_at
_M.is_playlist = rewrite.is_playlist

return _M
