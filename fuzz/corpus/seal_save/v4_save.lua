QuorvelDB = {
["version"]=4,
["build"]="1.15.7.60000",
["interface"]=16001,
["install"]="12-34",
["chainBase"]="0badc0de",
["chainHead"]="2e276fcd",
["rows"]={"NY1NCgIxDEavIlm30GpB7U7nBw/gBQqGMlBbTDsjOvTupgxm8/KR5GWFjC+wWjBpQbpPT+R4PKutBBC6nCJYKI48FhD/xq7g5+nBk453ykwoldRGHRr20piTbIbLteuHkc+ia2q4Je+ROAdcMPAvXQV8U8Qm3AhDeH9i3I2JMBeo9Qc=","eJyrVipOLVSyMtIB0kVlqUUhmbmpSlaG5pYGQGBoYKCjVJSaWJyfp2SlVFiaWlwSX1ySWFSipAPhKVlVK2WmANUbGZvoKOUVJAOVOQM1lJQWpeoa6BqaGBiDKCNdExMLXZCJjk7OLq5uSrW1AJrGIso=","HY47D8IwDIT/y81J1dAXZIPyWJBY2BBDWywIagnkwVLlv5NgyTrpbH/nGZY+kAWLar5kzmoiSNGs8lRVztB7Nd4gITJRZU1WJx8Mo9YOcobV3gzxBIduolP/pMHxnIt/i1o0PC0rR5OFvMxQEVUxvGJGuAaGQZu3pQS6+zRDa6hz3lAClHmRZMHLcslT7nrTbnf7CHx09vh/wBlPIfwA","eJwlTUsKwjAUvMusW3hpA9Xs/BzAhbviotRHCcRo00QoIXf3BWcWA8N8MjZeYXQjGr4c7vbFMGo4kqAjahCnsHCEyViSfcLg5qadQ6s09S2d1Lm79FeUGnRurzn28zv5yGGDGTNqSZZkKnkb/57/zHKqD+UhLD960Sjf"},
["hashes"]={"b97c2c59","6ef45072","b65bec66","2e276fcd"},
}
