-- The relay's settings, read once from the environment start.sh exports (nginx's init phase):
-- whether it is on, which addresses it may reach and which it refuses, this host's own
-- addresses, names it answers itself, its name servers, its parents and the viewers it does not limit.
local addresses = require "addresses"

local settings = { on = true, allow = {}, own = {}, deny = {}, deny_names = {}, hosts = {}, nameservers = {},
                   parents = false, unlimited = {} }

local function read_lines(path, each)
    local file = io.open(path, "r")
    if not file then return end
    for line in file:lines() do each((line:gsub("#.*$", ""))) end
    file:close()
end

-- Reads the settings from the environment (start.sh exports them); a bad entry stops nginx.
function settings.load()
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

return settings
