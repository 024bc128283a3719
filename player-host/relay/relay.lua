-- The relay: fetches a stream on the player page's behalf so that the page reads it from its own
-- origin. Addresses take the form /relay/[hop-N/]<http|https>/<host[:port]>/<path?query>, so that
-- relative addresses in a relayed playlist stay inside the relay by themselves.
-- The relay connects only to the address it checked: names are resolved here and nginx is given
-- the address, never the name, so a name cannot lead it anywhere the rules refuse.
local addresses = require "addresses"
local live = require "live"

local _M = {}

local MAX_REDIRECTS = 5
-- The agent the relay asks with for every viewer whose channel names none: whoever asks first
-- cannot decide what all of them get.
local SHARED_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; Trident/7.0; rv:11.0) like Gecko"
local MAX_PLAYLIST_BYTES = 4 * 1024 * 1024
-- What a rewritten playlist may hold: far beyond a day of one-second segments, and a few times
-- the largest playlist the relay reads. Over it the playlist is no playlist a player could use.
local MAX_PLAYLIST_LINES = 250000
local MAX_REWRITTEN_BYTES = 16 * 1024 * 1024
-- Far beyond any real playlist line (an address with a long token is a few kilobytes); a playlist
-- with a longer line is no playlist a player could use and is passed on as it is.
local MAX_LINE_BYTES = 64 * 1024
local PLAYLIST_TYPES = { ["application/vnd.apple.mpegurl"] = true, ["application/x-mpegurl"] = true,
                         ["audio/mpegurl"] = true, ["audio/x-mpegurl"] = true }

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

local settings = { on = true, allow = {}, own = {}, deny = {}, deny_names = {}, hosts = {}, nameservers = {},
                   parents = false, unlimited = {} }

-- This machine itself is never limited: the crowd benchmark and a parent's edges on one machine
-- come from it.
local THIS_MACHINE = { addresses.parse_range("127.0.0.1"), addresses.parse_range("::1") }

local function read_lines(path, each)
    local file = io.open(path, "r")
    if not file then return end
    for line in file:lines() do each((line:gsub("#.*$", ""))) end
    file:close()
end

-- Reads the settings from the environment (start.sh exports them); a bad entry stops nginx.
function _M.init()
    settings.on = (os.getenv("VELMO_RELAY") or "on"):lower() ~= "off"
    local allow, bad = addresses.parse_allow_list(os.getenv("VELMO_RELAY_ALLOW"))
    if not allow then error("VELMO_RELAY_ALLOW: cannot read the entry '" .. bad .. "'", 0) end
    settings.allow = allow
    -- An edge (VELMO_PARENTS names its parent hosts) fetches through them; start.sh checks the list.
    settings.parents = (os.getenv("VELMO_PARENTS") or ""):find("%S") ~= nil
    -- The host's own addresses, bracketed or not, with or without a zone: one that cannot be
    -- read would leave the host free to relay to itself, so it stops nginx, named.
    for text in (os.getenv("VELMO_RELAY_OWN_ADDRESSES") or ""):gmatch("[^%s,]+") do
        local literal = (text:match("^%[(.*)%]$") or text):gsub("%%.*$", "")
        local bytes = addresses.parse(literal)
        if not bytes then error("the player host's own address '" .. text .. "' cannot be read", 0) end
        settings.own[#settings.own + 1] = { bytes = bytes, length = 128 }
    end
    -- What an operator refuses on top of the rules (the tier's and the host's public addresses,
    -- names that lead back to it): address ranges, and host names.
    for text in (os.getenv("VELMO_RELAY_DENY") or ""):gmatch("[^%s,]+") do
        local range = addresses.parse_range((text:match("^%[(.*)%]$") or text))
        if range then
            settings.deny[#settings.deny + 1] = range
        elseif text:match("^[%w.%-]+$") then
            settings.deny_names[text:lower():gsub("%.$", "")] = true
        else
            error("VELMO_RELAY_DENY: cannot read the entry '" .. text .. "'", 0)
        end
    end
    read_lines("/etc/hosts", function (line)
        local address, names = line:match("^%s*(%S+)%s+(.+)$")
        local bytes = address and addresses.parse(address)
        if not bytes then return end
        for name in names:gmatch("%S+") do
            name = name:lower()
            if not settings.hosts[name] then settings.hosts[name] = bytes end
        end
    end)
    -- Clients whose requests are not limited (a parent's edges): addresses and ranges.
    for text in (os.getenv("VELMO_RELAY_UNLIMITED") or ""):gmatch("[^%s,]+") do
        local range = addresses.parse_range((text:match("^%[(.*)%]$") or text))
        if not range then error("VELMO_RELAY_UNLIMITED: cannot read the entry '" .. text .. "'", 0) end
        settings.unlimited[#settings.unlimited + 1] = range
    end
    -- The name servers the relay asks: VELMO_RELAY_NAMESERVERS ("ADDRESS[:PORT] ...", IPv6 in
    -- brackets), else the system's. Kept as the resolver connects to them: IPv6 in brackets.
    local named = os.getenv("VELMO_RELAY_NAMESERVERS") or ""
    for text in named:gmatch("[^%s,]+") do
        local address, port = text:match("^%[([%x:.]+)%]:?(%d*)$")
        if not address then address, port = text:match("^([%d.]+):?(%d*)$") end
        if not address or not addresses.parse(address) then
            error("VELMO_RELAY_NAMESERVERS: cannot read the entry '" .. text .. "'", 0)
        end
        if address:find(":", 1, true) then address = "[" .. address .. "]" end
        settings.nameservers[#settings.nameservers + 1] = { address, tonumber(port) or 53 }
    end
    if #settings.nameservers == 0 then
        read_lines("/etc/resolv.conf", function (line)
            local server = line:match("^%s*nameserver%s+([%x:.]+)%s*$")
            if server and addresses.parse(server) then
                if server:find(":", 1, true) then server = "[" .. server .. "]" end
                settings.nameservers[#settings.nameservers + 1] = { server, 53 }
            end
        end)
    end
end

-- The key this request is limited by (set before the limits are judged): its viewer's address,
-- or "" for the clients that are not limited.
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

-- The relay's own answer (its verdict, or a copy it keeps): nothing of the header filter's is for it.
local function finish(status, verdict, text)
    ngx.ctx.own_answer = true
    ngx.status = status
    ngx.header["Content-Type"] = "text/plain; charset=utf-8"
    ngx.header["Cache-Control"] = "no-store"
    ngx.header["X-Velmo-Relay"] = verdict
    ngx.say(text)
    return ngx.exit(ngx.HTTP_OK)
end

-- Answers of the name servers are kept, shared by the workers, for their TTL within these
-- bounds; a name that was not found is asked again after a few seconds. What is kept is the
-- address the relay checks and connects to, so a name cannot be rebound between the two.
local MIN_NAME_SECONDS, MAX_NAME_SECONDS, NOT_FOUND_SECONDS = 1, 300, 5
-- A name's last address serves for a day after its TTL, while it is looked up anew.
local LAST_ADDRESS_SECONDS = 24 * 3600
-- The most one lookup may take over all name servers: part of a parent's worst case before its
-- verdict, which an edge outwaits (start.sh).
local LOOKUP_SECONDS = 8
local LOOKUP_TRY_MS = 2000

-- Asks the name servers in turn (one that fails, refuses or does not answer is passed over)
-- for an A, then an AAAA record. Returns the address and its TTL; false when a server said the
-- name has none; nil and why when no server answered within the budget.
local function look_up(host)
    local resolver = require "nginx.dns.resolver"
    local started = ngx.now()
    local why = "no name server"
    for _, server in ipairs(settings.nameservers) do
        local answered = true
        for _, qtype in ipairs({ resolver.TYPE_A, resolver.TYPE_AAAA }) do
            local left_ms = math.floor((LOOKUP_SECONDS - (ngx.now() - started)) * 1000)
            if left_ms < 100 then return nil, why .. " within " .. LOOKUP_SECONDS .. " s" end
            local dns, err = resolver:new({ nameservers = { server }, retrans = 1,
                                            timeout = math.min(LOOKUP_TRY_MS, left_ms) })
            local answers
            if dns then answers, err = dns:query(host, { qtype = qtype }) end
            if type(answers) ~= "table" or (answers.errcode and answers.errcode ~= 3) then
                -- No answer, or the server failed (SERVFAIL, REFUSED): the next server is asked.
                why = "the name servers did not answer (" .. tostring(err or answers.errstr) .. ")"
                answered = false
                break
            end
            if answers.errcode == 3 then return false end
            for _, answer in ipairs(answers) do
                if answer.type == qtype and answer.address and addresses.parse(answer.address) then
                    return answer.address, tonumber(answer.ttl) or 0
                end
            end
        end
        if answered then return false end
    end
    return nil, why
end

-- Looks the name up and keeps what the name servers said.
local function look_up_and_keep(host)
    local names = ngx.shared.relay_names
    local address, ttl_or_why = look_up(host)
    if address then
        names:set(host, address, math.max(MIN_NAME_SECONDS, math.min(MAX_NAME_SECONDS, ttl_or_why)))
        names:set("last " .. host, address, LAST_ADDRESS_SECONDS)
        return addresses.parse(address)
    end
    -- Only an answer that names nothing is kept: a name server that did not answer is asked again.
    if address == false then
        names:set(host, "", NOT_FOUND_SECONDS)
        names:delete("last " .. host)
        return nil, "the name was not found"
    end
    return nil, ttl_or_why
end

-- The address a name stands for: an address literal, /etc/hosts, then DNS. A name looked up
-- before gets its last address at once while a timer looks it up anew: no viewer waits for the
-- name servers (or for one that is down) once the host knows the name, so cached answers never
-- do; the rules judge whichever address is used.
local function resolve(host)
    local literal = host:match("^%[(.+)%]$") or host
    local bytes = addresses.parse(literal)
    if bytes then return bytes end
    if settings.hosts[host] then return settings.hosts[host] end
    local names = ngx.shared.relay_names
    local kept = names:get(host)
    if kept == "" then return nil, "the name was not found" end
    if kept then return addresses.parse(kept) end
    if #settings.nameservers == 0 then return nil, "no name server" end
    local last = names:get("last " .. host)
    if last then
        if names:add("asking " .. host, true, LOOKUP_SECONDS + 2) then
            ngx.timer.at(0, function (premature)
                if not premature then look_up_and_keep(host) end
                names:delete("asking " .. host)
            end)
        end
        return addresses.parse(last)
    end
    return look_up_and_keep(host)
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
        return finish(403, "off", "relay: turned off on this player host")
    end
    local method = ngx.req.get_method()
    if method ~= "GET" and method ~= "HEAD" then
        ngx.header["Allow"] = "GET, HEAD"
        return finish(405, "refused", "relay: only GET and HEAD")
    end
    -- Nothing of the viewer goes upstream but the address and Range: a body is refused, not dropped.
    local length = ngx.var.http_content_length
    if (length and length ~= "0") or ngx.var.http_transfer_encoding then
        return finish(400, "refused", "relay: a request with a body is not relayed")
    end
    if #ngx.var.request_uri > MAX_REQUEST_URI_BYTES then
        return finish(414, "refused", "relay: the address is longer than " .. MAX_REQUEST_URI_BYTES .. " bytes")
    end
    -- Passed on as it came: it must hold nothing but what a browser sends unencoded, never what
    -- a server could read as the end of the request line, whatever the parser in front let through.
    if ngx.var.request_uri:find("[%z\1-\32\127-\255]") then
        return finish(400, "refused", "relay: the address holds white space, control characters or unencoded bytes")
    end
    -- Every fetch a relay makes carries the mark: a relay (this one, or another host) reached
    -- through a stream's address is a loop.
    if (ngx.var.http_x_velmo_hop or "") ~= "" then
        return finish(403, "refused", "relay: a request a relay made is not relayed again")
    end
    local target, why = parse_target(ngx.var.request_uri)
    if not target then return finish(400, "refused", "relay: " .. why) end
    if ngx.unescape_uri(target.path):lower():match("^/+relay/") then
        return finish(403, "refused", "relay: a relay address is not relayed again")
    end
    if settings.deny_names[target.host:gsub("%.$", "")] then
        return finish(403, "refused", "relay: refused, a name the operator refuses")
    end
    if target.hops > MAX_REDIRECTS then
        return finish(502, "unreachable", "relay: more than " .. MAX_REDIRECTS .. " redirects")
    end
    local bytes, err = resolve(target.host)
    if not bytes then
        return finish(502, "unreachable", "relay: cannot resolve " .. target.host .. ": " .. tostring(err))
    end
    local refused = refusal(bytes, target.port)
    if refused then
        ngx.log(ngx.NOTICE, "relay refused ", target.host, ":", target.port, " (", refused, ")")
        return finish(403, "refused", "relay: refused, " .. refused)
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
        return _M.answer_from_kept_copy(target)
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
        return finish(502, "unreachable", "relay: could not reach the stream's server")
    end
    return check_and_route(false)
end

-- The relay address of an absolute http(s) address (scheme in any case), or nil for anything else.
local function relay_address(address, hops, options)
    local scheme, rest = address:match("^(%a+)://(.+)$")
    scheme = scheme and scheme:lower()
    if scheme ~= "http" and scheme ~= "https" then return nil end
    local prefix = hops > 0 and ("/relay/hop-" .. hops .. "/") or "/relay/"
    -- A channel's options go with everything its playlists and redirects name.
    if options and options ~= "" then prefix = prefix .. "opt-" .. options .. "/" end
    if not rest:find("/", 1, true) then
        local authority, query = rest:match("^([^?#]*)(.*)$")
        rest = authority .. "/" .. query
    end
    return prefix .. scheme .. "/" .. rest
end

-- A path without its "." and ".." segments, as a browser would resolve it.
local function without_dot_segments(path)
    local query = path:match("[?#].*$") or ""
    local segments = {}
    local parts = {}
    for segment in path:sub(1, #path - #query):gmatch("/([^/]*)") do parts[#parts + 1] = segment end
    for i, segment in ipairs(parts) do
        if segment == ".." then
            segments[#segments] = nil
            if i == #parts then segments[#segments + 1] = "" end
        elseif segment == "." then
            if i == #parts then segments[#segments + 1] = "" end
        else
            segments[#segments + 1] = segment
        end
    end
    return "/" .. table.concat(segments, "/") .. query
end

-- An address taken apart once for everything resolved against it (all the lines of a playlist,
-- a redirect's target): a line then resolves in time of its own length, however deep the
-- playlist's path (a deep path and many short lines cost no more than the bytes they produce).
local function address_base(target)
    local path = target.path:match("^[^?#]*")
    local directory = without_dot_segments(path:match("^(.*/)") or "/")
    local slashes = {}
    for position in directory:gmatch("()/") do slashes[#slashes + 1] = position end
    return { scheme = target.scheme, origin = target.scheme .. "://" .. target.authority, path = path,
             directory = directory, slashes = slashes, options = target.options }
end

-- A relative path ("a/../b.ts?x") resolved against the base's directory, dot segments included.
local function resolve_relative(address, base)
    local query = address:match("[?#].*$") or ""
    local own, up = {}, 0
    local path = address:sub(1, #address - #query)
    local position, length = 1, #path
    while position <= length + 1 do
        local slash = path:find("/", position, true) or length + 1
        local segment = path:sub(position, slash - 1)
        local last = slash > length
        if segment == ".." then
            if #own > 0 then own[#own] = nil else up = up + 1 end
            if last then own[#own + 1] = "" end
        elseif segment == "." then
            if last then own[#own + 1] = "" end
        else
            own[#own + 1] = segment
        end
        position = slash + 1
    end
    local keep = math.max(0, #base.slashes - 1 - up)
    return base.origin .. base.directory:sub(1, base.slashes[keep + 1]) .. table.concat(own, "/") .. query
end

-- An address as a browser reads it against an http(s) page: before its query, backslashes are
-- slashes, and a run of slashes after "http:" or "https:" starts the authority ("http:\\h\s.ts"
-- and "https:/\h/s.ts" name the server h). Addresses of other schemes stay as they are.
local function as_browser_reads(address)
    local scheme = address:match("^(%a[%w+.-]*):")
    local lower = scheme and scheme:lower()
    if scheme and lower ~= "http" and lower ~= "https" then return address end
    local query = address:find("[?#]") or #address + 1
    address = (address:sub(1, query - 1):gsub("\\", "/")) .. address:sub(query)
    if scheme then
        local slashes = address:match("^[^:]*:(/*)")
        if #slashes > 0 then address = scheme .. "://" .. address:sub(#scheme + 2 + #slashes) end
    end
    return address
end

-- An address (a playlist's line, a redirect's target) made absolute against the base of the
-- address it came with.
local function absolute(address, base)
    address = as_browser_reads(address)
    if address:match("^%a[%w+.-]*:") then return address end
    if address:sub(1, 2) == "//" then return base.scheme .. ":" .. address end
    if address:sub(1, 1) == "/" then return base.origin .. without_dot_segments(address) end
    if address:sub(1, 1) == "?" then return base.origin .. base.path .. address end
    return resolve_relative(address, base)
end

-- The answer replaced by the relay's verdict (its body follows in the body phase).
local function refuse_answer(status, text, verdict)
    ngx.status = status
    ngx.header["Content-Type"] = "text/plain; charset=utf-8"
    ngx.header["Content-Length"] = nil
    ngx.header["Content-Range"] = nil
    ngx.header["Location"] = nil
    ngx.header["Cache-Control"] = "no-store"
    ngx.header["X-Velmo-Relay"] = verdict or "refused"
    ngx.ctx.replacement = text
    ngx.ctx.playlist = nil
    ngx.ctx.maybe_playlist = nil
end

-- How old a playlist the relay hands out may be: the cache keeps a copy one second by nginx's
-- clock (so two at most); while one request fetches it anew, the others get the copy there is,
-- but only until it is this old. Past it they hear that the server is late, and ask again.
local MAX_PLAYLIST_AGE = 10
local FRESHNESS_KEEP_SECONDS = 60

-- The relay's cache key of this request, as proxy_cache_key makes it.
local function cache_key(target)
    return ngx.var.relay_source .. " " .. ngx.req.get_method() .. " " .. target.hops .. " " .. target.options .. " " ..
           target.scheme .. "://" .. target.authority .. target.path .. " " .. (ngx.var.http_range or "")
end

-- The time the copy of this playlist was fetched from its stream server, and whether this request
-- fetched it: a parent says how old its copy is (Age, whole seconds rounded up) and how long it is
-- kept (X-Accel-Expires, seconds left), and nginx ends an edge's copy then too, so a tier hands
-- out nothing older than one host would. Both count from now: the hosts' clocks need not agree.
local function playlist_fetched_at(target, via_parents)
    local status = ngx.var.upstream_cache_status
    local fresh = status == nil or status == "MISS" or status == "EXPIRED" or status == "BYPASS" or status == "REVALIDATED"
    if not fresh then
        local kept = ngx.shared.relay_fetched
        return kept and kept:get(cache_key(target)), false
    end
    if via_parents then
        local age = tonumber((ngx.var.upstream_http_age or ""):match("^%d+$") or "")
        if age then return ngx.now() - age, true end
    end
    return ngx.now(), true
end

-- Marks the copy's age on a playlist, or answers 504 in its place when the copy handed out while
-- an update is under way is too old. False when the answer was replaced.
local function keep_fresh(target, via_parents)
    local fetched_at, fetched_now = playlist_fetched_at(target, via_parents)
    local status = ngx.var.upstream_cache_status
    if (status == "UPDATING" or status == "STALE") and (not fetched_at or ngx.now() - fetched_at > MAX_PLAYLIST_AGE) then
        refuse_answer(504, "relay: the stream's server has sent no new playlist for more than " .. MAX_PLAYLIST_AGE ..
                      " seconds\n", "unreachable")
        return false
    end
    if fetched_at then
        -- Whoever keeps this answer (an edge of this host) keeps it as long as this host does
        -- (a second by this host's clock of whole seconds; 0: not at all).
        ngx.header["X-Accel-Expires"] = math.max(0, math.floor(fetched_at) + 1 - ngx.time())
        ngx.header["Age"] = math.max(0, math.ceil(ngx.now() - fetched_at))
        -- Recorded when the whole playlist is in (a fetch that fails leaves the old copy).
        if fetched_now then ngx.ctx.fetched_at = fetched_at end
    end
    return true
end

-- The copy of this playlist is in: its time is what later hits are judged by.
local function record_fetch(target)
    local kept = ngx.shared.relay_fetched
    if kept and ngx.ctx.fetched_at then kept:set(cache_key(target), ngx.ctx.fetched_at, FRESHNESS_KEEP_SECONDS) end
    ngx.ctx.fetched_at = nil
end

-- A rewritten playlist goes out compressed to viewers that accept it, compressed once for all
-- its hits (nginx's gzip filter would compress it anew on every one: 12 MB each time).
local ffi = require "ffi"
ffi.cdef [[
typedef struct {
    const unsigned char *next_in; unsigned avail_in; unsigned long total_in;
    unsigned char *next_out; unsigned avail_out; unsigned long total_out;
    const char *msg; void *state; void *zalloc; void *zfree; void *opaque;
    int data_type; unsigned long adler; unsigned long reserved;
} velmo_z_stream;
const char *zlibVersion(void);
int deflateInit2_(velmo_z_stream *stream, int level, int method, int window_bits, int memory_level,
                  int strategy, const char *version, int stream_size);
unsigned long deflateBound(velmo_z_stream *stream, unsigned long source_length);
int deflate(velmo_z_stream *stream, int flush);
int deflateEnd(velmo_z_stream *stream);
]]
local zlib = ffi.load("libz.so.1")
local Z_FINISH, Z_STREAM_END, Z_DEFLATED, GZIP_WINDOW_BITS = 4, 1, 8, 31

-- The text as one gzip member, at the level nginx's gzip filter uses here.
local function gzip(text)
    local stream = ffi.new("velmo_z_stream")
    assert(zlib.deflateInit2_(stream, 5, Z_DEFLATED, GZIP_WINDOW_BITS, 8, 0, zlib.zlibVersion(),
                              ffi.sizeof(stream)) == 0, "zlib: deflateInit2 failed")
    local capacity = tonumber(zlib.deflateBound(stream, #text)) + 32
    local out = ffi.new("unsigned char[?]", capacity)
    stream.next_in, stream.avail_in = text, #text
    stream.next_out, stream.avail_out = out, capacity
    local result = zlib.deflate(stream, Z_FINISH)
    local length = capacity - stream.avail_out
    zlib.deflateEnd(stream)
    assert(result == Z_STREAM_END, "zlib: deflate did not finish")
    return ffi.string(out, length)
end

-- Whether the viewer takes gzip (named in Accept-Encoding, not with q=0).
local function accepts_gzip()
    local accepted = (ngx.var.http_accept_encoding or ""):lower()
    for coding, parameters in accepted:gmatch("%s*([^,;%s]+)([^,]*)") do
        if coding == "gzip" then return not parameters:match("q%s*=%s*0%.?0*%s*$") end
    end
    return false
end

-- Playlists being gathered for their rewrite hold their bytes in the worker's memory: all those of
-- a worker together at most GATHERING_BYTES (sixteen of the largest), past which the relay answers
-- that it is busy rather than grow.
local GATHERING_BYTES = 64 * 1024 * 1024
local gathering = 0

local function busy()
    refuse_answer(503, "relay: busy, too many playlists being read at once; ask again\n", "unreachable")
end

-- Begins gathering this answer as a playlist; false (and the answer replaced) when the worker's
-- budget is spent.
local function start_gathering()
    if gathering >= GATHERING_BYTES then
        busy()
        return false
    end
    ngx.ctx.playlist = {}
    ngx.ctx.playlist_bytes = 0
    return true
end

-- The bytes this request holds of a playlist no longer count against the worker's budget.
local function stop_gathering()
    gathering = gathering - (ngx.ctx.playlist_bytes or 0)
    ngx.ctx.playlist = nil
    ngx.ctx.playlist_bytes = nil
end

-- Log phase: whatever became of the request, what it held of the budgets is given back.
function _M.log()
    stop_gathering()
    _M.release_fetch_lock()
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

-- What the cache may keep, and what may be fetched for it at once. nginx finishes fetching an
-- answer it keeps after its viewer has gone and counts it against the cache's bound only when it is
-- whole, so only answers of a known length up to CACHED_ANSWER_BYTES are kept (a 10-s segment of
-- 12 Mbit/s video is 15 MB; no key, map or playlist is near it), and only while the answers being
-- fetched for the cache stay within IN_FLIGHT_BYTES, and a viewer's within VIEWER_IN_FLIGHT_BYTES
-- (four of the largest). Everything else streams to its viewer uncached and stops when the viewer
-- goes; so does an answer of unknown length, except a parent's playlist, which the parent bounds.
local CACHED_ANSWER_BYTES = 16 * 1024 * 1024
local IN_FLIGHT_BYTES = 256 * 1024 * 1024
local VIEWER_IN_FLIGHT_BYTES = 64 * 1024 * 1024

-- Counts `bytes` against the budgets of answers being fetched for the cache; false when over one.
local function reserve_in_flight(bytes)
    local counts = ngx.shared.relay_in_flight
    local viewer = ngx.var.relay_client or ""
    local total = counts:incr("all", bytes, 0)
    local own = viewer ~= "" and counts:incr(viewer, bytes, 0) or 0
    if (total or math.huge) > IN_FLIGHT_BYTES or (own or math.huge) > VIEWER_IN_FLIGHT_BYTES then
        counts:incr("all", -bytes, 0)
        if viewer ~= "" then counts:incr(viewer, -bytes, 0) end
        return false
    end
    ngx.ctx.in_flight = { bytes = bytes, viewer = viewer }
    return true
end

-- Whether the cache keeps this answer; read by proxy_no_cache after this filter.
local function decide_keeping(length, parents_playlist)
    local status = ngx.var.upstream_cache_status
    local fetching = (status == "MISS" or status == "EXPIRED") and ngx.req.get_method() == "GET"
    local keep = (length ~= nil and length <= CACHED_ANSWER_BYTES) or parents_playlist
    if not keep and not ngx.ctx.via_parents and ngx.status >= 200 and ngx.status < 300 then
        ngx.shared.relay_fetched:set("uncacheable " .. cache_key(ngx.ctx.target), true, FRESHNESS_KEEP_SECONDS)
    end
    if keep and fetching then keep = reserve_in_flight(length or MAX_REWRITTEN_BYTES) end
    ngx.var.relay_uncacheable = keep and "" or "1"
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
        return refuse_answer(502, "relay: the stream's server asks for credentials\n", "unreachable")
    end
    local location = ngx.header["Location"]
    if location and ngx.status >= 300 and ngx.status < 400 and not via_parents then
        location = relay_address(absolute(location, address_base(target)), target.hops + 1, target.options)
        if not location or #location > MAX_REQUEST_URI_BYTES then
            return refuse_answer(502, "relay: refused, a redirect to an address longer than " .. MAX_REQUEST_URI_BYTES ..
                                 " bytes or not http(s)\n", "unreachable")
        end
        ngx.header["Location"] = location
    end
    local content_type = (ngx.header["Content-Type"] or ""):match("^%s*([^;%s]+)") or ""
    -- Nothing relayed may run as script or show as a page on the host's origin: playlists go out
    -- as playlists, everything else (segments, keys, and whatever a server sends) as bytes.
    -- Only a successful answer is a playlist: an error page at a playlist's address is passed on.
    local ok = ngx.status >= 200 and ngx.status < 300
    if ok and _M.is_playlist(content_type, target.path, "") then
        if not keep_fresh(target, via_parents) then return end
        ngx.header["Content-Type"] = "application/vnd.apple.mpegurl"
        -- The viewer's engine must ask again: a live playlist changes every few seconds.
        ngx.header["Cache-Control"] = "no-cache"
        -- Read by proxy_no_cache after this filter: a playlist at a segment's address is not
        -- kept for a segment's life.
        ngx.var.relay_not_segment = "1"
        local length = tonumber(ngx.header["Content-Length"] or "")
        if length and length > MAX_PLAYLIST_BYTES then
            return refuse_answer(502, "relay: refused, the playlist is longer than " .. MAX_PLAYLIST_BYTES .. " bytes\n")
        end
        if not via_parents then
            if not start_gathering() then return end
            ngx.header["Content-Length"] = nil
            ngx.ctx.gzip = accepts_gzip()
            if ngx.ctx.gzip then ngx.header["Content-Encoding"] = "gzip" end
            -- Fetched now: the relay keeps the copy itself (see answer_from_kept_copy).
            if ngx.ctx.fetched_at then ngx.ctx.keep_copy_at = ngx.ctx.fetched_at end
        end
        decide_keeping(upstream_length, via_parents)
    else
        decide_keeping(upstream_length, false)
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

-- A line without the white space around it, in time linear in its length (a lazy pattern such as
-- "^%s*(.-)%s*$" takes quadratic time on a long run of spaces).
local function trim(line)
    local first = line:find("%S")
    if not first then return "" end
    local last = #line
    while line:find("^%s", last) do last = last - 1 end
    return line:sub(first, last)
end

-- The relay address of an address in a playlist, or nil where it stays as it is.
local function relayed(address, base)
    if address == "" then return nil end
    return relay_address(absolute(address, base), 0, base.options)
end

-- A playlist by its content: "#EXTM3U" at the start, after a byte-order mark if any.
local function starts_as_playlist(text)
    return text:sub(1, 7) == "#EXTM3U" or text:sub(1, 10) == "\239\187\191#EXTM3U"
end

-- A successful answer is a playlist by its type, its path's name or its first bytes.
function _M.is_playlist(content_type, path, first_bytes)
    local name = path:match("^[^?#]*"):lower()
    return PLAYLIST_TYPES[content_type:lower()] or name:match("%.m3u8?$") ~= nil or starts_as_playlist(first_bytes)
end


-- The playlist at `target` with every address in it, absolute or relative, made a relay address
-- against the playlist's own address: a client that cannot learn where a redirect left the
-- playlist still fetches the right segments. Returns nil and why when the text is no playlist a
-- player could use (a line too long, too many lines, or more bytes than the cap once rewritten).
local function rewrite_playlist(text, target)
    -- Servers send a mark RFC 8216 forbids; read as part of the first line, it would hide #EXTM3U.
    if text:sub(1, 3) == "\239\187\191" then text = text:sub(4) end
    local base = address_base(target)
    local lines, bytes = {}, 0
    for line, ending in text:gmatch("([^\r\n]*)(\r?\n?)") do
        if line == "" and ending == "" then break end
        if #line > MAX_LINE_BYTES then return nil, "a line longer than " .. MAX_LINE_BYTES .. " bytes" end
        if #lines == MAX_PLAYLIST_LINES then return nil, "more than " .. MAX_PLAYLIST_LINES .. " lines" end
        if line:sub(1, 1) == "#" then
            if line:find('URI="', 1, true) then
                line = line:gsub('URI="([^"]*)"', function (address)
                    return 'URI="' .. (relayed(address, base) or address) .. '"'
                end)
            end
        else
            line = relayed(trim(line), base) or line
        end
        bytes = bytes + #line + #ending
        if bytes > MAX_REWRITTEN_BYTES then return nil, "more than " .. MAX_REWRITTEN_BYTES .. " bytes once rewritten" end
        lines[#lines + 1] = line .. ending
    end
    return table.concat(lines)
end

-- What goes out for a gathered playlist: its rewrite, or the verdict where it is no playlist a
-- player could use, compressed where the answer said so. Each form is made once for every copy of
-- the same bytes at the same address (cache hits hand every viewer the same raw copy, and a long
-- playlist costs tens of milliseconds to rewrite and compress) and kept a few seconds (a live
-- playlist changes every target duration; a copy is handed out until it is MAX_PLAYLIST_AGE old) in memory shared by the workers, whatever its size up
-- to the largest the relay hands out. Kept in pieces, and handed to nginx as a list of them: one
-- string of megabytes costs LuaJIT far more to make on every hit than sending it costs nginx.
local REWRITE_KEEP_SECONDS = 12
local KEPT_PIECE_BYTES = 64 * 1024

-- Keeps `text` under `key` in pieces; returns the pieces.
local function keep(kept, key, text)
    local pieces = {}
    for at = 1, #text, KEPT_PIECE_BYTES do
        pieces[#pieces + 1] = text:sub(at, at + KEPT_PIECE_BYTES - 1)
        kept:set(key .. " " .. #pieces, pieces[#pieces], REWRITE_KEEP_SECONDS)
    end
    -- The count last: a reader that finds it finds the pieces (or one evicted, then made anew).
    kept:set(key, #pieces, REWRITE_KEEP_SECONDS)
    return pieces
end

-- The pieces kept under `key`, or nil.
local function kept_pieces(kept, key)
    local count = kept:get(key)
    if not count then return nil end
    local pieces = {}
    for i = 1, count do
        pieces[i] = kept:get(key .. " " .. i)
        if not pieces[i] then return nil end
    end
    return pieces
end

-- The key a playlist's answer is kept under: its address and its bytes.
local function answer_key(text, target)
    return target.scheme .. "://" .. target.authority .. target.path .. " " .. ngx.md5(text) .. " " .. #text
end

-- The pieces of this viewer's form of the answer kept under `key`, made from the playlist `text`
-- where they are not kept; nil where they are gone and there is no text to make them from.
local function playlist_answer(key, text, target)
    local kept = ngx.shared.relay_rewrites
    local form = ngx.ctx.gzip and key .. " gzip" or key
    local found = kept_pieces(kept, form)
    if found then return found end
    local plain = kept_pieces(kept, key)
    local rewritten = plain and table.concat(plain)
    if not rewritten then
        if not text then return nil end
        local why
        rewritten, why = rewrite_playlist(text, target)
        if not rewritten then
            -- The status is out already: the body says the verdict, and no player reads it as a list.
            ngx.log(ngx.NOTICE, "relay refused the playlist at ", target.host, target.path, ": ", why)
            rewritten = "relay: refused, the playlist holds " .. why .. "\n"
        end
        plain = keep(kept, key, rewritten)
    end
    if form == key then return plain end
    return keep(kept, form, gzip(rewritten))
end

-- A playlist its server sends without a length cannot be in nginx's cache (nginx would finish
-- fetching it after its viewer left, however long it ran), and one that is does not hold a crowd
-- to one fetch a second: a request that opened the expiring copy reads its expiry from that file,
-- and once the update is in and nginx's "updating" mark cleared, it starts another fetch. So the
-- relay keeps its own copy of every playlist it fetches directly, by the cache's key, and answers
-- from it as the cache would, letting one request at a time on to nginx: a copy serves everyone
-- for a second; past that one request fetches it anew while the others get the copy there is,
-- until it is MAX_PLAYLIST_AGE old. The first request for an address the relay has not fetched
-- lately goes alone, too: whether nginx may keep its answer is known only once it is in, and
-- nginx's own lock would otherwise let the viewers who waited for an answer it could not keep go
-- upstream one by one, half a second apart. An address whose answers nginx cannot keep is then
-- asked past nginx's cache. All of this is noted in relay_fetched, by the cache's key.
local KEPT_COPY_SECONDS = 1
local FETCH_WAIT_SECONDS = 30
local SEEN_SECONDS = 60

local function kept_copy(key)
    local record = ngx.shared.relay_fetched:get("copy " .. key)
    if not record then return nil end
    local at, answer = record:match("^(%S+) (.+)$")
    return tonumber(at), answer
end

-- Answers from the kept copy (and ends the request); false where the copy's pieces are gone.
local function serve_copy(answer, fetched_at, status)
    local pieces = playlist_answer(answer)
    if not pieces then return false end
    ngx.ctx.own_answer = true
    ngx.status = 200
    ngx.header["Content-Type"] = "application/vnd.apple.mpegurl"
    ngx.header["Cache-Control"] = "no-cache"
    if ngx.ctx.gzip then ngx.header["Content-Encoding"] = "gzip" end
    ngx.header["X-Accel-Expires"] = math.max(0, math.floor(fetched_at) + 1 - ngx.time())
    ngx.header["Age"] = math.max(0, math.ceil(ngx.now() - fetched_at))
    ngx.header["X-Velmo-Cache"] = status
    if ngx.req.get_method() ~= "HEAD" then ngx.print(pieces) end
    return ngx.exit(ngx.HTTP_OK)
end

-- Access phase, once the target is routed directly: answers from a kept copy where there is one
-- to answer from; otherwise returns, and the request goes on to nginx (marked as the one that
-- fetches the copy anew, where it is).
function _M.answer_from_kept_copy(target)
    local fetched = ngx.shared.relay_fetched
    local key = cache_key(target)
    local deadline = ngx.now() + FETCH_WAIT_SECONDS
    ngx.ctx.gzip = accepts_gzip()
    while true do
        local at, answer = kept_copy(key)
        if at then
            local age = ngx.now() - at
            if age < KEPT_COPY_SECONDS then
                if serve_copy(answer, at, "HIT") == false then return end
            end
            if fetched:add("fetching " .. key, true, FETCH_WAIT_SECONDS) then
                ngx.var.relay_fetch_lock = key
                return
            end
            if age <= MAX_PLAYLIST_AGE then
                if serve_copy(answer, at, "UPDATING") == false then return end
            end
            return finish(504, "unreachable", "relay: the stream's server has sent no new playlist for more than " ..
                          MAX_PLAYLIST_AGE .. " seconds")
        end
        if fetched:get("uncacheable " .. key) then
            ngx.var.relay_cache_bypass = "1"
            return
        end
        if fetched:get("seen " .. key) or ngx.now() > deadline then return end
        if fetched:add("fetching " .. key, true, FETCH_WAIT_SECONDS) then
            ngx.var.relay_fetch_lock = key
            return
        end
        ngx.sleep(0.02)
    end
end

-- The end of a request that fetched alone (held in a variable: nginx's error pages clear
-- ngx.ctx): the address is known now, and the next may go.
function _M.release_fetch_lock()
    local key = ngx.var.relay_fetch_lock
    if not key or key == "" then return end
    local fetched = ngx.shared.relay_fetched
    fetched:set("seen " .. key, true, SEEN_SECONDS)
    fetched:delete("fetching " .. key)
    ngx.var.relay_fetch_lock = ""
end

-- A verdict in place of a playlist, compressed where the answer said so.
local function verdict_out(text)
    return ngx.ctx.gzip and gzip(text) or text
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
        if starts_as_playlist(ngx.arg[1]) then
            ngx.ctx.playlist = {}
            ngx.ctx.playlist_bytes = 0
        end
    end
    if ngx.arg[2] and ngx.ctx.fetched_at then record_fetch(ngx.ctx.target) end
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
        gathering = gathering + #chunk
    end
    if ngx.ctx.playlist_bytes > MAX_PLAYLIST_BYTES or gathering > GATHERING_BYTES then
        -- Not a playlist a player could use, or more than the worker may hold: the verdict (the
        -- answer is not kept: it has no length).
        local too_long = ngx.ctx.playlist_bytes > MAX_PLAYLIST_BYTES
        stop_gathering()
        ngx.ctx.dropping = true
        ngx.arg[1] = verdict_out(too_long and "relay: refused, the playlist is longer than " .. MAX_PLAYLIST_BYTES ..
                                  " bytes\n" or "relay: busy, too many playlists being read at once; ask again\n")
        return
    end
    if eof then
        local target = ngx.ctx.target
        local text = table.concat(parts)
        stop_gathering()
        local answer = answer_key(text, target)
        ngx.arg[1] = playlist_answer(answer, text, target)
        if ngx.ctx.keep_copy_at then
            ngx.shared.relay_fetched:set("copy " .. cache_key(target), ngx.ctx.keep_copy_at .. " " .. answer,
                                         FRESHNESS_KEEP_SECONDS)
        end
    else
        ngx.arg[1] = ""
    end
end

-- For the tests: the rewrite of a playlist at an absolute address.
function _M.rewrite_playlist_at(text, address)
    local scheme, authority, path = address:match("^(%a+)://([^/?#]*)(.*)$")
    if path:sub(1, 1) ~= "/" then path = "/" .. path end
    return rewrite_playlist(text, { scheme = scheme:lower(), authority = authority, path = path })
end

return _M
