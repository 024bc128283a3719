-- Addresses and playlists: the relay address of a stream's address, addresses resolved as a
-- browser resolves them, and playlists rewritten so that everything they name is fetched through
-- the relay. Pure: tests/rewrite-test.lua runs it without nginx.
local _M = {}

-- What a rewritten playlist may hold: far beyond a day of one-second segments, and a few times
-- the largest playlist the relay reads. Over it the playlist is no playlist a player could use.
local MAX_PLAYLIST_LINES = 250000
_M.MAX_REWRITTEN_BYTES = 16 * 1024 * 1024
-- Far beyond any real playlist line (an address with a long token is a few kilobytes); a playlist
-- with a longer line is no playlist a player could use and is passed on as it is.
local MAX_LINE_BYTES = 64 * 1024
local PLAYLIST_TYPES = { ["application/vnd.apple.mpegurl"] = true, ["application/x-mpegurl"] = true,
                         ["audio/mpegurl"] = true, ["audio/x-mpegurl"] = true }

-- The relay address of an absolute http(s) address (scheme in any case), or nil for anything else.
function _M.relay_address(address, hops, options)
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
function _M.address_base(target)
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
function _M.absolute(address, base)
    address = as_browser_reads(address)
    if address:match("^%a[%w+.-]*:") then return address end
    if address:sub(1, 2) == "//" then return base.scheme .. ":" .. address end
    if address:sub(1, 1) == "/" then return base.origin .. without_dot_segments(address) end
    if address:sub(1, 1) == "?" then return base.origin .. base.path .. address end
    return resolve_relative(address, base)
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
    return _M.relay_address(_M.absolute(address, base), 0, base.options)
end

-- A playlist by its content: "#EXTM3U" at the start, after a byte-order mark if any.
function _M.starts_as_playlist(text)
    return text:sub(1, 7) == "#EXTM3U" or text:sub(1, 10) == "\239\187\191#EXTM3U"
end

-- A successful answer is a playlist by its type, its path's name or its first bytes.
function _M.is_playlist(content_type, path, first_bytes)
    local name = path:match("^[^?#]*"):lower()
    return PLAYLIST_TYPES[content_type:lower()] or name:match("%.m3u8?$") ~= nil or _M.starts_as_playlist(first_bytes)
end


-- The playlist at `target` with every address in it, absolute or relative, made a relay address
-- against the playlist's own address: a client that cannot learn where a redirect left the
-- playlist still fetches the right segments. Returns nil and why when the text is no playlist a
-- player could use (a line too long, too many lines, or more bytes than the cap once rewritten).
function _M.rewrite_playlist(text, target)
    -- Servers send a mark RFC 8216 forbids; read as part of the first line, it would hide #EXTM3U.
    if text:sub(1, 3) == "\239\187\191" then text = text:sub(4) end
    local base = _M.address_base(target)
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
        if bytes > _M.MAX_REWRITTEN_BYTES then return nil, "more than " .. _M.MAX_REWRITTEN_BYTES .. " bytes once rewritten" end
        lines[#lines + 1] = line .. ending
    end
    return table.concat(lines)
end

-- For the tests: the rewrite of a playlist at an absolute address.
function _M.rewrite_playlist_at(text, address)
    local scheme, authority, path = address:match("^(%a+)://([^/?#]*)(.*)$")
    if path:sub(1, 1) ~= "/" then path = "/" .. path end
    return _M.rewrite_playlist(text, { scheme = scheme:lower(), authority = authority, path = path })
end

return _M
