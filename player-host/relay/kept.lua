-- What the relay keeps and what it may hold: how fresh a playlist must be, rewritten playlists kept
-- in memory the workers share (compressed once), the copies handed out while one request fetches
-- anew, and the budgets of what is fetched for the cache and gathered at once.
local rewrite = require "rewrite"
local verdicts = require "verdicts"

local _M = {}

-- How old a playlist the relay hands out may be: the cache keeps a copy one second by nginx's
-- clock (so two at most); while one request fetches it anew, the others get the copy there is,
-- but only until it is this old. Past it they hear that the server is late, and ask again.
local MAX_PLAYLIST_AGE = 10
local FRESHNESS_KEEP_SECONDS = 60

-- The relay's cache key of this request, as proxy_cache_key makes it.
function _M.cache_key(target)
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
        return kept and kept:get(_M.cache_key(target)), false
    end
    if via_parents then
        local age = tonumber((ngx.var.upstream_http_age or ""):match("^%d+$") or "")
        if age then return ngx.now() - age, true end
    end
    return ngx.now(), true
end

-- Marks the copy's age on a playlist, or answers 504 in its place when the copy handed out while
-- an update is under way is too old. False when the answer was replaced.
function _M.keep_fresh(target, via_parents)
    local fetched_at, fetched_now = playlist_fetched_at(target, via_parents)
    local status = ngx.var.upstream_cache_status
    if (status == "UPDATING" or status == "STALE") and (not fetched_at or ngx.now() - fetched_at > MAX_PLAYLIST_AGE) then
        verdicts.refuse_answer(504, "relay: the stream's server has sent no new playlist for more than " .. MAX_PLAYLIST_AGE ..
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
function _M.record_fetch(target)
    local kept = ngx.shared.relay_fetched
    if kept and ngx.ctx.fetched_at then kept:set(_M.cache_key(target), ngx.ctx.fetched_at, FRESHNESS_KEEP_SECONDS) end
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
-- The text as one gzip member, at the level nginx's gzip filter uses here.
local Z_FINISH, Z_STREAM_END, Z_DEFLATED, GZIP_WINDOW_BITS = 4, 1, 8, 31

function _M.gzip(text)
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
function _M.accepts_gzip()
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

-- Counts bytes of a playlist being gathered; true once the worker holds more than it may.
function _M.gather(count)
    gathering = gathering + count
    return gathering > GATHERING_BYTES
end

local function busy()
    verdicts.refuse_answer(503, "relay: busy, too many playlists being read at once; ask again\n", "unreachable")
end

-- Begins gathering this answer as a playlist; false (and the answer replaced) when the worker's
-- budget is spent.
function _M.start_gathering()
    if gathering >= GATHERING_BYTES then
        busy()
        return false
    end
    ngx.ctx.playlist = {}
    ngx.ctx.playlist_bytes = 0
    return true
end

-- The bytes this request holds of a playlist no longer count against the worker's budget.
function _M.stop_gathering()
    gathering = gathering - (ngx.ctx.playlist_bytes or 0)
    ngx.ctx.playlist = nil
    ngx.ctx.playlist_bytes = nil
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
function _M.decide_keeping(length, parents_playlist)
    local status = ngx.var.upstream_cache_status
    local fetching = (status == "MISS" or status == "EXPIRED") and ngx.req.get_method() == "GET"
    local keep = (length ~= nil and length <= CACHED_ANSWER_BYTES) or parents_playlist
    if not keep and not ngx.ctx.via_parents and ngx.status >= 200 and ngx.status < 300 then
        ngx.shared.relay_fetched:set("uncacheable " .. _M.cache_key(ngx.ctx.target), true, FRESHNESS_KEEP_SECONDS)
    end
    if keep and fetching then keep = reserve_in_flight(length or rewrite.MAX_REWRITTEN_BYTES) end
    ngx.var.relay_uncacheable = keep and "" or "1"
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
function _M.answer_key(text, target)
    return target.scheme .. "://" .. target.authority .. target.path .. " " .. ngx.md5(text) .. " " .. #text
end

-- The pieces of this viewer's form of the answer kept under `key`, made from the playlist `text`
-- where they are not kept; nil where they are gone and there is no text to make them from.
function _M.playlist_answer(key, text, target)
    local kept = ngx.shared.relay_rewrites
    local form = ngx.ctx.gzip and key .. " gzip" or key
    local found = kept_pieces(kept, form)
    if found then return found end
    local plain = kept_pieces(kept, key)
    local rewritten = plain and table.concat(plain)
    if not rewritten then
        if not text then return nil end
        local why
        rewritten, why = rewrite.rewrite_playlist(text, target)
        if not rewritten then
            -- The status is out already: the body says the verdict, and no player reads it as a list.
            ngx.log(ngx.NOTICE, "relay refused the playlist at ", target.host, target.path, ": ", why)
            rewritten = "relay: refused, the playlist holds " .. why .. "\n"
        end
        plain = keep(kept, key, rewritten)
    end
    if form == key then return plain end
    return keep(kept, form, _M.gzip(rewritten))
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
    local pieces = _M.playlist_answer(answer)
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
    local key = _M.cache_key(target)
    local deadline = ngx.now() + FETCH_WAIT_SECONDS
    ngx.ctx.gzip = _M.accepts_gzip()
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
            return verdicts.finish(504, "unreachable", "relay: the stream's server has sent no new playlist for more than " ..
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


-- Remembers which rewritten copy a playlist fetched now is, for answer_from_kept_copy.
function _M.note_copy(target, answer)
    if ngx.ctx.keep_copy_at then
        ngx.shared.relay_fetched:set("copy " .. _M.cache_key(target), ngx.ctx.keep_copy_at .. " " .. answer,
                                     FRESHNESS_KEEP_SECONDS)
    end
end

return _M
