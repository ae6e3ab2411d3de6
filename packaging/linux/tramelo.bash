# bash completion for tramelo                                             -*- shell-script -*-
# Offers the commands and the options each one accepts, folders after --analyze, --organize and
# --selftest (and for the window's own folder argument), and reports or journals after --undo.

_tramelo() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        --analyze | --organize | --selftest)
            _filedir -d
            return
            ;;
        --undo)
            _filedir '@(json|jsonl)'
            return
            ;;
        --threshold)
            COMPREPLY=($(compgen -W '0.50 0.60 0.70 0.80 0.85 0.90 0.95 0.99' -- "$cur"))
            return
            ;;
    esac

    local command="" word
    for word in "${words[@]:1:cword-1}"; do
        case $word in
            --analyze | --organize | --undo | --download-model) command=$word ;;
        esac
    done

    local options
    case $command in
        --analyze) options='--threshold --recursive --semantic --json' ;;
        --organize) options='--copy --move --threshold --recursive --semantic --no-loose --yes' ;;
        --undo) options='--yes' ;;
        --download-model) options='' ;;
        *)
            # With no command yet, a word that is not an option is the folder the window opens on.
            if [[ $cur != -* ]]; then
                _filedir -d
                return
            fi
            options='--analyze --organize --undo --download-model --help --version --selftest --guitest'
            ;;
    esac
    # Each option is accepted once: those already on the line are not offered again.
    local given=" ${words[*]:1:cword-1} " option offered=()
    for option in $options; do
        [[ $given == *" $option "* ]] && continue
        # --copy and --move exclude each other.
        [[ $option == --copy || $option == --move ]] && [[ $given == *" --copy "* || $given == *" --move "* ]] &&
            continue
        offered+=("$option")
    done
    COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
} &&
    complete -F _tramelo tramelo
