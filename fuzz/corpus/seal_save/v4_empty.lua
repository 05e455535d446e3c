QuorvelDB = {
["version"]=4,
["build"]="1.15.7.60000",
["interface"]=16001,
["install"]="12-34",
["chainBase"]="0badc0de",
["chainHead"]="0badc0de",
["rows"]={},
["hashes"]={},
}
