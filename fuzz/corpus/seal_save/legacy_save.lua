QuorvelDB = {["version"]=3,["build"]="1.15.7.60000",["interface"]=16001,["snaps"]={{["seq"]=1,["target"]={["guid"]="Player-1-2"}},{["seq"]=2,["reason"]="loot"}}}
